// What the header promises its users beyond single conversions: the
// functions keep no state, so that calls on several threads at once, and a
// call from inside another call's `write`, each give their own result; the
// whole-result call for a std::string_view gives what the one for a
// std::string gives, and a call with a string, a string literal or a view
// each finds its own form.
#include "outcome.hpp"
#include "shapes.hpp"

#include <postfix_to_infix.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

std::string streamed(std::string_view word, std::size_t pieceSize)
{
    std::string result;
    pti::postfixToInfix(
        word,
        [&](std::string_view piece) {
            result.append(piece);
            return true;
        },
        pieceSize);
    return result;
}

TEST(Library, ConvertsOnSeveralThreadsAtOnce)
{
    const std::vector<std::string> words = {shapes::generate("left", 300'001), shapes::generate("right", 300'001),
                                            shapes::generate("balanced", 300'001), shapes::generate("random", 300'001)};
    std::vector<std::string> infixes;
    for (const auto& word : words)
        infixes.push_back(shapes::infixByTree(word));

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::size_t shape = t % words.size();
            for (int round = 0; round < 4; ++round) {
                if (streamed(words[shape], 4096 + t) != infixes[shape])
                    ++wrong;
                if (pti::postfixToInfix(words[shape]) != infixes[shape])
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(Library, ConvertsFromInsideWrite)
{
    const std::string outerWord = shapes::generate("random", 20'001);
    // Longer than the outer call's pieces, in pieces of other sizes.
    const std::string innerWord = shapes::generate("balanced", 4'001);
    const std::string innerInfix = shapes::infixByTree(innerWord);
    std::string outer;
    int calls = 0;
    int wrong = 0;
    pti::postfixToInfix(
        outerWord,
        [&](std::string_view piece) {
            ++calls;
            outer.append(piece);
            if (streamed(innerWord, 1000 + static_cast<std::size_t>(calls)) != innerInfix ||
                pti::postfixToInfix(innerWord) != innerInfix)
                ++wrong;
            return true;
        },
        1000);
    EXPECT_TRUE(outer == shapes::infixByTree(outerWord));
    EXPECT_GT(calls, 20);
    EXPECT_EQ(wrong, 0);
}

// The string_view form against the string form, on one word: the word is
// viewed inside a larger buffer, between bytes that would change its result
// or its error if they were read, so that a view read past its end, or as a
// null-terminated string, shows.
std::string viewAgainstString(const std::string& word)
{
    const std::string expected = outcome([](const std::string& w) { return pti::postfixToInfix(w); }, word);
    const std::string around = "+" + word + "ab+\0"s;
    const std::string_view view = std::string_view(around).substr(1, word.size());
    const std::string viewed = outcome([view](const std::string&) { return pti::postfixToInfix(view); }, word);
    return viewed == expected ? std::string()
                              : "for " + testing::PrintToString(word) + ": " + viewed + ", not " + expected;
}

TEST(StringViewForm, GivesTheStringFormsResultOnEveryShortWord)
{
    // Every word of up to six tokens over operands, operators and the bytes
    // that a C string or a signed char would get wrong.
    const std::string tokens = "ab+*\0\x80"s;
    std::vector<std::string> words = {""};
    for (std::size_t length = 0; length <= 6; ++length) {
        std::vector<std::string> longer;
        for (const auto& word : words) {
            if (const std::string wrong = viewAgainstString(word); !wrong.empty()) {
                ADD_FAILURE() << wrong;
                return;
            }
            for (const char token : tokens)
                longer.push_back(word + token);
        }
        words = std::move(longer);
    }
}

TEST(StringViewForm, GivesTheStringFormsResultOnLongWords)
{
    for (const char* shape : {"left", "right", "balanced", "random"})
        for (const std::size_t size : {4'095U, 300'001U})
            EXPECT_EQ(viewAgainstString(shapes::generate(shape, size)), "") << shape << " " << size;
    // Short of operands after a deep stretch, and far into the word.
    EXPECT_EQ(viewAgainstString(std::string(1954, 'a') + std::string(4001, '-')), "");
    EXPECT_EQ(viewAgainstString(shapes::generate("random", 100'001) + "*"), "");
}

// Each kind of argument keeps its meaning: a std::string, moved or not, goes
// to the form that converts in the string's own buffer; a view, a literal and
// a C string convert as the string of their bytes would. All of them compile,
// which a call that could go to either form would not.
TEST(StringViewForm, EachArgumentFindsItsForm)
{
    static_assert(std::is_same_v<decltype(pti::postfixToInfix("ab+")), std::string>);
    const std::string word = "ab+c*";
    const char* const cString = word.c_str();
    char mutableText[] = "ab+c*";
    EXPECT_EQ(pti::postfixToInfix("ab+c*"), "((a+b)*c)");
    EXPECT_EQ(pti::postfixToInfix(word), "((a+b)*c)");
    EXPECT_EQ(pti::postfixToInfix(std::string(word)), "((a+b)*c)");
    EXPECT_EQ(pti::postfixToInfix(std::string_view(word)), "((a+b)*c)");
    EXPECT_EQ(pti::postfixToInfix(cString), "((a+b)*c)");
    EXPECT_EQ(pti::postfixToInfix(mutableText), "((a+b)*c)");
    EXPECT_EQ(word, "ab+c*"); // a string passed by name is copied, not converted in place
    EXPECT_THROW(pti::postfixToInfix(""), std::invalid_argument);
    EXPECT_THROW(pti::postfixToInfix(std::string_view()), std::invalid_argument);

    // A moved string with room for its result is converted in that room: the
    // result is the same buffer, which a copy into a view's result is not.
    std::string roomy(shapes::generate("balanced", 1'001));
    const std::string expected = shapes::infixByTree(roomy);
    roomy.reserve(3 * roomy.size());
    const char* const buffer = roomy.data();
    const std::string converted = pti::postfixToInfix(std::move(roomy));
    EXPECT_EQ(converted, expected);
    EXPECT_EQ(converted.data(), buffer) << "a moved std::string was copied";
}

// On threads, in chunks of 64 bytes: a result that is the word's last byte,
// after leftovers that fill whole chunks or not, is the chunk the forward
// pass starts and ends in.
TEST(ThreadedForm, GivesALastOperandAfterLeftoversInWholeChunks)
{
    for (const std::size_t length : {64, 65, 127, 128, 129, 256})
        for (const std::size_t operators : {0, 1, 2}) {
            std::string word(length - 1 - operators, 'a');
            word.append(operators, '+');
            word += 'z';
            SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(operators) + " operators");
            for (const unsigned threads : {2u, 4u}) {
                std::string result;
                EXPECT_TRUE(pti::postfixToInfix(
                    word,
                    [&result](std::string_view piece) {
                        result += piece;
                        return true;
                    },
                    pti::Options{.pieceSize = 7, .threads = threads, .chunkSize = 64}));
                EXPECT_EQ(result, "z");
            }
        }
}

} // namespace
