// What the header promises its users beyond single conversions: the
// functions keep no state, so that calls on several threads at once, and a
// call from inside another call's `write`, each give their own result.
#include "shapes.hpp"

#include <postfix_to_infix.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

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

} // namespace
