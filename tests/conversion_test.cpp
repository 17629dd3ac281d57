#include "alphabet.hpp"
#include "conversion_cases.hpp"
#include "outcome.hpp"
#include "reference.hpp"
#include "shapes.hpp"
#include "shifts.hpp"
#include <postfix_to_infix.hpp>

#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using cases::Conversion;
using cases::Rejection;
using cases::repeated;
using pti::postfixToInfix;

// The string entry point, named, since postfixToInfix is overloaded.
std::string viaString(const std::string& word)
{
    return postfixToInfix(word);
}

// The whole result from a view of the word, which the call copies.
std::string viaView(const std::string& word)
{
    return postfixToInfix(std::string_view(word));
}

// The streaming entry point's pieces, joined. A broken promise shows in the
// text returned, so that any comparison with the reference fails on it: an
// empty piece or one above `pieceSize` (0 counts as 1), a false return,
// a piece written before the error, or more than any result of the word,
// three bytes per byte (then the next piece is refused, so that a runaway
// result ends at once instead of filling the memory).
std::string viaStream(const std::string& word, std::size_t pieceSize)
{
    struct {
        std::size_t most;
        std::size_t longest;
        std::string joined;
        std::size_t calls = 0;
        std::size_t badPieces = 0;
    } seen{std::max<std::size_t>(pieceSize, 1), 3 * word.size(), {}};
    const auto write = [&seen](std::string_view piece) { // small enough for std::function to hold without allocating
        ++seen.calls;
        seen.badPieces += piece.empty() || piece.size() > seen.most;
        seen.joined += piece;
        return seen.joined.size() <= seen.longest;
    };
    bool finished = false;
    try {
        finished = postfixToInfix(word, write, pieceSize);
    } catch (const std::invalid_argument& e) {
        if (seen.calls != 0)
            return std::to_string(seen.calls) + " pieces written before the error: " + e.what();
        throw;
    }
    if (seen.joined.size() > seen.longest)
        return "more than " + std::to_string(seen.longest) + " bytes: " + seen.joined.substr(0, 80) + " ...";
    if (!finished)
        return "returned false after " + seen.joined;
    if (seen.badPieces != 0)
        return std::to_string(seen.badPieces) + " pieces empty or above " + std::to_string(seen.most) + " bytes in " +
               seen.joined;
    return std::move(seen.joined);
}

// Every boundary (0 behaves as 1), a few small primes, the default, and the
// largest, which asks for no limit.
constexpr std::size_t pieceSizes[] = {0, 1, 2, 3, 5, 7, 13, std::size_t{1} << 16, SIZE_MAX};

// The rows of the tables are shorter than a block. Text before a row, or
// after it, of 1 to mostShift bytes puts the row, or its end, at every offset
// of a 64-byte block, and past a first and a second block boundary
// (shifts.hpp), so that the row runs through the code for whole blocks as
// well as through that for the blocks at either end of the word. Each such
// word goes through both entry points, the streamed one at a few piece
// sizes, 1 among them.
using shifts::mostShift;
using shifts::operandsFromTheCycle;
using shifts::operatorsInTurn;
constexpr std::size_t shiftPieceSizes[] = {1, 13, std::size_t{1} << 16};

// `length` bytes of complete expressions: a random one, after one operand
// when `length` is even.
std::string completeExpressions(std::size_t length)
{
    if (length == 0)
        return {};
    const std::string expression = shapes::generate("random", length % 2 == 1 ? length : length - 1, length);
    return length % 2 == 1 ? expression : alphabet::operandAt(length) + expression;
}

class ConvertsTo : public testing::TestWithParam<Conversion> {};

TEST_P(ConvertsTo, FullyParenthesisedInfix)
{
    const auto& [name, postfix, infix] = GetParam();
    EXPECT_EQ(postfixToInfix(postfix), infix);
    EXPECT_EQ(viaView(postfix), infix);
    EXPECT_EQ(referencePostfixToInfix(postfix), infix);
    for (const std::size_t pieceSize : pieceSizes)
        EXPECT_EQ(viaStream(postfix, pieceSize), infix) << "piece size " << pieceSize;
}

// The last complete expression wins, so whatever is left over before a valid
// word leaves its result as it is: operands, or complete expressions.
TEST_P(ConvertsTo, TheSameAfterLeftoversAtEveryOffset)
{
    const auto& [name, postfix, infix] = GetParam();
    for (std::size_t shift = 1; shift <= mostShift; ++shift) {
        for (const std::string& leftovers : {operandsFromTheCycle(shift), completeExpressions(shift)}) {
            const std::string word = leftovers + postfix;
            ASSERT_TRUE(outcome(viaString, word) == infix)
                << "after " << testing::PrintToString(leftovers) << ": " << outcome(viaString, word).substr(0, 200);
            for (const std::size_t pieceSize : shiftPieceSizes) {
                const auto streamed = [pieceSize](const std::string& text) { return viaStream(text, pieceSize); };
                ASSERT_TRUE(outcome(streamed, word) == infix)
                    << "after " << testing::PrintToString(leftovers) << ", piece size " << pieceSize << ": "
                    << outcome(streamed, word).substr(0, 200);
            }
        }
    }
}

// The row's result as the left operand of one more operator, with a right
// operand of every byte value by turns, after leftover operands: the row
// again at every offset, and its result no longer at the end of the word.
TEST_P(ConvertsTo, AsTheLeftOperandOfOneMoreAtEveryOffset)
{
    const auto& [name, postfix, infix] = GetParam();
    for (std::size_t shift = 0; shift <= mostShift; ++shift) {
        const char right = alphabet::operandAt(shift);
        const char op = alphabet::operatorAt(shift);
        const std::string word = operandsFromTheCycle(shift) + postfix + right + op;
        const std::string expected = "(" + infix + op + right + ")";
        ASSERT_TRUE(outcome(viaString, word) == expected)
            << testing::PrintToString(word) << ": " << outcome(viaString, word).substr(0, 200);
        for (const std::size_t pieceSize : shiftPieceSizes) {
            const auto streamed = [pieceSize](const std::string& text) { return viaStream(text, pieceSize); };
            ASSERT_TRUE(outcome(streamed, word) == expected)
                << testing::PrintToString(word) << ", piece size " << pieceSize << ": "
                << outcome(streamed, word).substr(0, 200);
        }
    }
}

// Each row's name is the name of its test.
std::string rowName(const testing::TestParamInfo<Conversion>& row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, ConvertsTo, testing::ValuesIn(cases::workedExamples()), rowName);

INSTANTIATE_TEST_SUITE_P(EdgeCases, ConvertsTo, testing::ValuesIn(cases::edgeCases()), rowName);

INSTANTIATE_TEST_SUITE_P(ManyOpening, ConvertsTo, testing::ValuesIn(cases::manyOpening()), rowName);

INSTANTIATE_TEST_SUITE_P(OneCaseEach, ConvertsTo, testing::ValuesIn(cases::oneCaseEach()), rowName);

class Rejects : public testing::TestWithParam<Rejection> {};

TEST_P(Rejects, WithTheFirstShortOperator)
{
    const auto& [name, postfix, message] = GetParam();
    EXPECT_EQ(outcome(viaString, postfix), "error: " + message);
    EXPECT_EQ(outcome(viaView, postfix), "error: " + message);
    EXPECT_EQ(outcome(referencePostfixToInfix, postfix), "error: " + message);
    for (const std::size_t pieceSize : pieceSizes) {
        const auto streamed = [pieceSize](const std::string& word) { return viaStream(word, pieceSize); };
        EXPECT_EQ(outcome(streamed, postfix), "error: " + message) << "piece size " << pieceSize;
    }
}

// The empty word has no short operator, and bytes after it make another
// word: it is rejected on its own, by every entry point.
TEST(Rejects, EmptyWord)
{
    EXPECT_EQ(outcome(viaString, ""), "error: empty expression");
    EXPECT_EQ(outcome(viaView, ""), "error: empty expression");
    EXPECT_EQ(outcome(referencePostfixToInfix, ""), "error: empty expression");
    for (const std::size_t pieceSize : pieceSizes) {
        const auto streamed = [pieceSize](const std::string& word) { return viaStream(word, pieceSize); };
        EXPECT_EQ(outcome(streamed, ""), "error: empty expression") << "piece size " << pieceSize;
    }
}

// What comes after the first short operator cannot move it: operands or
// operators after the row leave its message as it is, with the row's end
// at every offset of a block, past a first and a second boundary.
TEST_P(Rejects, TheSameBeforeTrailingBytesAtEveryOffset)
{
    const auto& [name, postfix, message] = GetParam();
    for (std::size_t shift = 1; shift <= mostShift; ++shift) {
        for (const std::string& trailing : {operandsFromTheCycle(shift), operatorsInTurn(shift)}) {
            const std::string word = postfix + trailing;
            ASSERT_EQ(outcome(viaString, word), "error: " + message) << "before " << testing::PrintToString(trailing);
            for (const std::size_t pieceSize : shiftPieceSizes) {
                const auto streamed = [pieceSize](const std::string& text) { return viaStream(text, pieceSize); };
                ASSERT_EQ(outcome(streamed, word), "error: " + message)
                    << "before " << testing::PrintToString(trailing) << ", piece size " << pieceSize;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, Rejects, testing::ValuesIn(cases::outOfRange()),
                         [](const testing::TestParamInfo<Rejection>& row) { return row.param.name; });

TEST(IsOperator, ExactlyTheFourOperatorCharacters)
{
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<char>(code);
        EXPECT_EQ(pti::isOperator(c), alphabet::isOperator(c)) << code;
    }
}

TEST(PostfixToInfix, LeavesTheCallersTextUnchanged)
{
    const std::string original = "ab+cd-*";
    std::string postfix = original;
    postfix.reserve(100); // room to convert in place, were the argument shared
    EXPECT_EQ(postfixToInfix(postfix), "((a+b)*(c-d))");
    EXPECT_EQ(postfix, original);
}

TEST(PostfixToInfix, KeepsEveryByteValueAsAnOperand)
{
    std::string postfix;
    std::string infix;
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<char>(code);
        if (alphabet::isOperator(c))
            continue;
        postfix += c;
        infix = infix.empty() ? std::string(1, c) : "(" + infix + "*" + c + ")";
        if (postfix.size() > 1)
            postfix += '*';
    }
    EXPECT_EQ(postfixToInfix(postfix), infix);
}

// Random words, biased towards valid ones, with operands of every byte value,
// against the reference: the same result, or the same error at the same
// position.
TEST(PostfixToInfix, AgreesWithTheReferenceOnRandomWords)
{
    std::mt19937_64 random(20261221);
    for (int round = 0; round < 20000; ++round) {
        const auto length = std::uniform_int_distribution<std::size_t>(0, 60)(random);
        std::bernoulli_distribution isOperatorNext(std::uniform_real_distribution<double>(0.2, 0.6)(random));
        std::string word;
        for (std::size_t i = 0; i < length; ++i)
            word += isOperatorNext(random) ? alphabet::operatorAt(random()) : alphabet::operandAt(random());
        const std::string expected = outcome(referencePostfixToInfix, word);
        ASSERT_EQ(outcome(viaString, word), expected) << "postfix: " << word;
        for (const std::size_t pieceSize : pieceSizes) {
            const auto streamed = [pieceSize](const std::string& text) { return viaStream(text, pieceSize); };
            ASSERT_EQ(outcome(streamed, word), expected) << "postfix: " << word << ", piece size " << pieceSize;
        }
    }
}

// Checks `word` and its extensions: all of them up to `everyWord` characters,
// and up to `inRange` characters those that stay within range, with the one
// character after which each goes out of range. `st` holds the string-stack
// method's entries for `word`, kept step by step so that each word costs one
// step; `failure` is the reference's error once a prefix is out of range.
// The streaming entry point takes the piece sizes in turn, one per word.
void checkExtensions(std::string& word, std::vector<std::string>& st, const std::string& failure, std::size_t everyWord,
                     std::size_t inRange)
{
    static std::size_t turn = 0;
    const std::size_t pieceSize = pieceSizes[turn++ % std::size(pieceSizes)];
    const auto streamed = [pieceSize](const std::string& text) { return viaStream(text, pieceSize); };
    const std::string expected = !failure.empty() ? failure : st.empty() ? "error: empty expression" : st.back();
    ASSERT_EQ(outcome(viaString, word), expected) << "postfix: " << word;
    ASSERT_EQ(outcome(streamed, word), expected) << "postfix: " << word << ", piece size " << pieceSize;
    if (word.size() == std::max(everyWord, inRange) || (!failure.empty() && word.size() >= everyWord))
        return;
    for (const char c : "a\xe9"s + std::string(alphabet::operators)) {
        word.push_back(c);
        if (!failure.empty() || (alphabet::isOperator(c) && st.size() < 2)) {
            checkExtensions(word, st, failure.empty() ? outcome(referencePostfixToInfix, word) : failure, everyWord,
                            inRange);
        } else if (!alphabet::isOperator(c)) {
            st.emplace_back(1, c);
            checkExtensions(word, st, failure, everyWord, inRange);
            st.pop_back();
        } else {
            std::string operand2 = std::move(st.back());
            st.pop_back();
            std::string operand1 = std::move(st.back());
            st.back() = "(" + operand1 + c + operand2 + ")";
            checkExtensions(word, st, failure, everyWord, inRange);
            st.back() = std::move(operand1);
            st.push_back(std::move(operand2));
        }
        word.pop_back();
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Over two operands, one of them a high byte, and the operators: every
// word of up to seven characters (a third of a million), and every word of up to
// eleven that is within range or goes out of range at its last character
// (nine million more).
TEST(PostfixToInfix, AgreesWithTheReferenceOnEveryShortWord)
{
    std::string word;
    std::vector<std::string> st;
    checkExtensions(word, st, "", 7, 11);
}

// The most that 64 bytes of text can add to the piece at once: 64 operands
// in a row, each with the symbol and six "(" before it, the last of them
// after a run of 15 ")". Built as x1 T2 op (y op)^5 with T2 the same over
// x2 and so on, ending in x64 (y op)^6, behind a short left chain that brings
// the 64 to the start of a block. Every piece size up to a few blocks puts
// the piece's end somewhere in that block.
TEST(PostfixToInfixStreamed, KeepsTheWidestBlockWithinItsBuffer)
{
    for (const std::size_t lead : {0u, 15u}) {
        std::string word;
        std::string tail;
        for (int i = 0; i < 64; ++i) {
            word += static_cast<char>('A' + i % 26);
            tail = (i == 63 ? "y*y*y*y*y*y*" : "-y*y*y*y*y*") + tail;
        }
        word += tail;
        // Before them, a block of operands whose last `lead` bytes are operators.
        std::string before(64 - lead, 'b');
        before.append(lead, '+');
        word = before + word + std::string(64 - 2 * lead, '/'); // one expression in all
        const std::string expected = outcome(viaString, word);
        for (std::size_t pieceSize = 1; pieceSize <= 700; ++pieceSize) {
            const auto streamed = [pieceSize](const std::string& text) { return viaStream(text, pieceSize); };
            ASSERT_EQ(outcome(streamed, word), expected) << "lead " << lead << ", piece size " << pieceSize;
        }
    }
}

// A piece may be asked larger than the result, up to no limit at all: the
// result still comes whole, in one piece.
TEST(PostfixToInfix, StreamsWithPiecesLargerThanTheResult)
{
    std::string chain = "a";
    for (int i = 0; i < 1000; ++i)
        chain += "b-";
    const std::string infix = referencePostfixToInfix(chain);
    for (const std::size_t pieceSize : {infix.size() - 1, infix.size(), infix.size() + 1, SIZE_MAX - 79, SIZE_MAX}) {
        std::size_t pieces = 0;
        std::string joined;
        postfixToInfix(
            chain,
            [&](std::string_view piece) {
                ++pieces;
                joined += piece;
                return true;
            },
            pieceSize);
        EXPECT_EQ(joined, infix) << "piece size " << pieceSize;
        EXPECT_EQ(pieces, pieceSize < infix.size() ? 2u : 1u) << "piece size " << pieceSize;
    }
}

TEST(PostfixToInfix, ResultHasTwoMoreCharactersPerOperator)
{
    // Long chains of both directions and a balanced tree, where a quadratic
    // method would take seconds.
    constexpr std::size_t operands = 200000;
    std::string leftDeep = "a";
    std::string rightDeep(operands, 'b');
    for (std::size_t i = 1; i < operands; ++i) {
        leftDeep += "b+";
        rightDeep += '-';
    }
    std::string balanced = "ab*";
    while (balanced.size() < operands)
        balanced = balanced + balanced + '/';

    for (const std::string* word : {&leftDeep, &rightDeep, &balanced}) {
        std::size_t k = 0;
        for (const char c : *word)
            k += alphabet::isOperator(c);
        const std::string infix = postfixToInfix(*word);
        EXPECT_EQ(infix.size(), word->size() + 2 * k);
        EXPECT_EQ(infix.front(), '(');
        EXPECT_EQ(infix.back(), ')');
        EXPECT_TRUE(viaStream(*word, std::size_t{1} << 16) == infix); // many default pieces; no 1 MB diff
    }
    EXPECT_EQ(postfixToInfix(leftDeep).substr(0, 8), "((((((((");
    EXPECT_EQ(postfixToInfix(rightDeep).substr(0, 6), "(b-(b-");
}

// Words of megabytes, whose stacks go deep into memory and whose results go
// out in hundreds of pieces: each shape as it is, with operands left over
// before it, as the left operand of one more operator, and with a short
// operator before, in and after it, agrees with the string entry point.
void expectAgreement(const std::string& word, const std::string& what)
{
    const std::string expected = outcome(viaString, word);
    for (const std::size_t pieceSize : {std::size_t{4099}, std::size_t{1} << 16}) {
        const auto streamed = [pieceSize](const std::string& text) { return viaStream(text, pieceSize); };
        const std::string got = outcome(streamed, word);
        ASSERT_TRUE(got == expected) << what << ", " << word.size() << " bytes, piece size " << pieceSize << ": "
                                     << got.substr(0, 80) << " ... instead of " << expected.substr(0, 80) << " ...";
    }
}

TEST(PostfixToInfixStreamed, AgreesOnLongWordsOfEveryShape)
{
    for (const char* shape : {"left", "right", "balanced", "random"}) {
        const std::string word = shapes::generate(shape, (std::size_t{3} << 20) + 1);
        std::string shortInside = word;
        shortInside.insert(word.size() / 2, "+");
        for (const std::string& variant : {word, "ab" + word, "a" + word + "*", "+" + word, shortInside, word + "-"}) {
            expectAgreement(variant, shape);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// Two long words side by side, as the operands of one operator: an operand
// with over a million "(" in the middle of the word (where a long left chain
// starts after a short one), and a run of a million and a half operators
// between two operands (the second half of a right chain, then a left one).
TEST(PostfixToInfixStreamed, AgreesOnLongWordsSideBySide)
{
    const std::string shortLeft = shapes::generate("left", 300001);
    const std::string longLeft = shapes::generate("left", (std::size_t{3} << 20) + 1);
    const std::string right = shapes::generate("right", (std::size_t{3} << 20) + 1);
    expectAgreement(shortLeft + longLeft + "*", "a short left chain, then a long one");
    expectAgreement(right + shortLeft + "/", "a right chain, then a left one");
}

// Words whose stack of waiting operators swings thousands of entries deep and
// back, many times over, with operators and operands at random: the deep part
// of the stack moves out to memory and back in, and must come back as it was.
// In the second, every operand down the spine has up to 40 "(" of its own.
TEST(PostfixToInfixStreamed, AgreesOnWordsThatGoDeepAndBack)
{
    std::mt19937_64 random(20261222);
    const auto anOperand = [&] { return alphabet::operandAt(random()); };
    const auto anOperator = [&] { return alphabet::operatorAt(random()); };

    std::string swings;
    std::size_t depth = 0;
    for (int swing = 0; swing < 40; ++swing) {
        const auto up = std::uniform_int_distribution<std::size_t>(1, 12000)(random);
        for (std::size_t i = 0; i < up; ++i) {
            swings += random() % 8 != 0 || depth < 2 ? anOperand() : anOperator();
            depth += alphabet::isOperator(swings.back()) ? -1 : 1;
        }
        const auto down = std::uniform_int_distribution<std::size_t>(0, depth)(random);
        for (std::size_t i = 0; i < down && depth >= 2; ++i) {
            swings += random() % 8 != 0 ? anOperator() : anOperand();
            depth += alphabet::isOperator(swings.back()) ? -1 : 1;
        }
    }
    for (; depth > 1; --depth)
        swings += anOperator();

    std::string spine;
    constexpr std::size_t spineLength = 20000;
    for (std::size_t i = 0; i < spineLength; ++i) {
        spine += anOperand();
        for (auto opening = random() % 41; opening > 0; --opening) {
            spine += anOperand();
            spine += anOperator();
        }
    }
    for (std::size_t i = 1; i < spineLength; ++i)
        spine += anOperator();

    for (const std::string* word : {&swings, &spine}) {
        const std::string expected = shapes::infixByTree(*word);
        for (const std::size_t pieceSize : {std::size_t{4099}, std::size_t{1} << 16}) {
            const std::string got = viaStream(*word, pieceSize);
            ASSERT_TRUE(got == expected) << word->size() << " bytes, piece size " << pieceSize << ": "
                                         << got.substr(0, 80) << " ... instead of " << expected.substr(0, 80) << " ...";
        }
        ASSERT_TRUE(viaString(*word) == expected) << word->size() << " bytes";
    }
}

// Chains deep enough for their lowest levels to go out to memory and come
// back, each after every number of leftover operands up to 63, which puts it
// at every offset of a 64-byte block: a right chain, one run of operators;
// operands with 13 operators after each, blocks that go some 50 levels up at
// once; and the same with 48 after every fifth, a long run and short ones in
// a block.
TEST(PostfixToInfix, BringsDeepLevelsBackAtEveryOffset)
{
    // `tail` behind the operands that make it one expression.
    const auto expression = [](const std::string& tail) {
        const auto operators = static_cast<std::size_t>(std::count_if(tail.begin(), tail.end(), alphabet::isOperator));
        return std::string(2 * operators + 1 - tail.size(), 'x') + tail;
    };
    std::string shortRuns;
    std::string longAndShortRuns;
    for (std::size_t k = 0; k < 400; ++k) {
        shortRuns += 'a' + std::string(13, '+');
        longAndShortRuns += k % 5 == 0 ? 'a' + std::string(48, '-') : 'a' + std::string(13, '+');
    }
    for (const std::string& chain :
         {shapes::generate("right", 9999), expression(shortRuns), expression(longAndShortRuns)}) {
        const std::string infix = shapes::infixByTree(chain);
        for (std::size_t leftovers = 0; leftovers < 64; ++leftovers) {
            const std::string word = std::string(leftovers, 'x') + chain;
            ASSERT_TRUE(viaString(word) == infix) << chain.size() << " bytes, " << leftovers << " leftovers";
            ASSERT_TRUE(viaStream(word, 4099) == infix) << chain.size() << " bytes, " << leftovers << " leftovers";
        }
    }
}

// The two blocks that rise furthest between two checks of the window's room:
// five operands after runs of 15 (69 levels), and four after a long run of 16
// or more, which ends up to 15 levels above its last check (55 more). Each is
// started at every depth below the top of the window, from where it stays
// inside to where it crosses, so that the spill before the next block moves
// entries from as low as the window allows: with less room kept above than
// the 86 bytes they need, that move reads below the window, which
// AddressSanitizer reports (doc/design.md, "How much room a block needs").
TEST(PostfixToInfix, SpillsWhereABlockRisesFurthestAtEveryDepth)
{
    // `tail` behind the operands that make it one expression, and leftovers
    // before them so that the tail starts a block.
    const auto check = [](const std::string& tail) {
        const auto operators = static_cast<std::size_t>(std::count_if(tail.begin(), tail.end(), alphabet::isOperator));
        const std::size_t operands = 2 * operators + 1 - tail.size();
        const std::string chain = std::string(operands, 'a') + tail;
        const std::string word = std::string((64 - operands % 64) % 64, 'x') + chain;
        const std::string infix = shapes::infixByTree(chain);
        ASSERT_TRUE(viaString(word) == infix) << word.size() << " bytes";
        ASSERT_TRUE(viaStream(word, 4099) == infix) << word.size() << " bytes";
    };
    const std::string shortRuns = "a" + repeated("+", 14) + repeated("a" + repeated("+", 15), 3) + "o";
    const std::string longRun =
        "a" + repeated("+", 15) + "a" + repeated("+", 15) + "a" + repeated("+", 15) + "a" + repeated("+", 14) + "o";
    // The last 15 operators of the tail of `shortRuns`, read first, end in
    // the block before it: the long run of `q` before them sets the depth.
    for (std::size_t run = 3999; run < 4095; ++run)
        check(shortRuns + repeated("+", 15) + "q" + repeated("*", run));
    // `b` and `c` raise the level at which `o`'s long run starts by 0 to 15,
    // and the run's length sets where it stops, 16 levels at a time.
    for (std::size_t rise = 0; rise < 16; ++rise) {
        const std::string raise = rise < 15 ? "b" + repeated("+", rise + 1) : "b" + repeated("+", 15) + "c++";
        for (std::size_t run = 4000; run <= 4096; run += 16)
            check(longRun + repeated("*", run) + raise);
    }
}

// Returning false from `write` at each call in turn: postfixToInfix returns
// false at once and calls `write` no more.
TEST(PostfixToInfixStreamed, StopsAtOnceWhenWriteReturnsFalse)
{
    const std::string word = "ab+cd-*"; // 13 bytes of result
    for (const std::size_t pieceSize : {1u, 2u, 5u, 13u, 100u}) {
        const std::size_t pieces = (13 + pieceSize - 1) / pieceSize;
        for (std::size_t stopAt = 1; stopAt <= pieces; ++stopAt) {
            std::size_t calls = 0;
            const auto write = [&](std::string_view) { return ++calls < stopAt; };
            EXPECT_FALSE(postfixToInfix(word, write, pieceSize))
                << "piece size " << pieceSize << ", stop at " << stopAt;
            EXPECT_EQ(calls, stopAt) << "piece size " << pieceSize;
        }
    }
}

// On a long word, refusing or throwing at any call, deep into the result as
// well, ends the conversion there, with no call after it.
TEST(PostfixToInfixStreamed, StopsAtOnceOnLongWords)
{
    struct Refused {};
    for (const char* shape : {"right", "random"}) {
        const std::string word = shapes::generate(shape, (std::size_t{3} << 20) + 1);
        for (const std::size_t stopAt : {1u, 2u, 3u, 10u, 150u, 250u, 400u, 1000u}) {
            std::size_t calls = 0;
            const auto refuse = [&](std::string_view) { return ++calls < stopAt; };
            EXPECT_FALSE(postfixToInfix(word, refuse, 4099)) << shape << ", stop at " << stopAt;
            EXPECT_EQ(calls, stopAt) << shape;
            calls = 0;
            const auto throwAtLast = [&](std::string_view) {
                if (++calls == stopAt)
                    throw Refused{};
                return true;
            };
            EXPECT_THROW(postfixToInfix(word, throwAtLast, 4099), Refused) << shape << ", stop at " << stopAt;
            EXPECT_EQ(calls, stopAt) << shape;
        }
    }
}

// The "(" of an operand with a long count go out in many pieces of their
// own: a refusal among them ends the conversion there too. Here the first
// operand after the first has 300,000, and the third piece is refused.
TEST(PostfixToInfixStreamed, StopsAtOnceWithinTheOpeningOfALongCount)
{
    const std::string word = "ab" + repeated("c+", 300000) + "*";
    std::size_t calls = 0;
    const auto refuseTheThird = [&](std::string_view) { return ++calls < 3; };
    EXPECT_FALSE(postfixToInfix(word, refuseTheThird, 4099));
    EXPECT_EQ(calls, 3u);
}

TEST(PostfixToInfixStreamed, PassesOnWhatWriteThrows)
{
    struct Refused {};
    std::size_t calls = 0;
    const auto write = [&](std::string_view) -> bool {
        ++calls;
        throw Refused{};
    };
    EXPECT_THROW(postfixToInfix("ab+", write, 1), Refused);
    EXPECT_EQ(calls, 1u);
}

} // namespace
