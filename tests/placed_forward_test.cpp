// The forward pass that follows the backward pass's stitch and writes each
// chunk at its place: the serial conversion's bytes for every row of the
// tables and for words of every shape, at chunk sizes from one block up and
// on 3 to 8 threads; the serial conversion's error for the words it
// rejects; a word that goes to the serial pass after chunks were placed;
// and a place that fails. And on one thread, the result that the backward
// pass places from its end, against the same: every row at every offset of
// a block, deep words, left-over operands, a place that fails, and texts
// that changed since their operators were counted.
// GCC 12 warns, wrongly, of overlapping copies in the tables' sums of
// strings once it inlines them here (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "conversion_cases.hpp"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include "alphabet.hpp"
#include "outcome.hpp"
#include "overcounted_words.hpp"
#include "passes.hpp"
#include "shapes.hpp"
#include "shifts.hpp"

#include <postfix_to_infix.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using cases::repeated;
using pti::detail::Passes;

// Where the pieces go: the bytes at their offsets, and what was seen of
// the calls.
struct Target {
    std::mutex mutex;
    std::string bytes;
    std::size_t calls = 0;
    std::size_t failAt = SIZE_MAX;     // the call that fails, counted from 1
    std::size_t failOffset = SIZE_MAX; // and the place at this offset
    bool outside = false;              // a piece placed past the whole word's result
    std::size_t largest = 0;
};

bool place(void* context, std::size_t offset, std::string_view bytes) noexcept
{
    Target& target = *static_cast<Target*>(context);
    const std::lock_guard lock(target.mutex);
    target.largest = std::max(target.largest, bytes.size());
    if (offset > target.bytes.size() || bytes.size() > target.bytes.size() - offset) {
        target.outside = true;
        return false;
    }
    bytes.copy(target.bytes.data() + offset, bytes.size());
    return ++target.calls != target.failAt && offset != target.failOffset;
}

// Which place fails: the one of a call, counted from 1, or at an offset.
struct Failure {
    std::size_t call = SIZE_MAX;
    std::size_t offset = SIZE_MAX;
};

struct Placed {
    Passes passes;
    std::string result;
    bool outside;
    std::size_t largest;
    std::size_t calls;
};

// Places the conversion of `text`, counted as `operators` operators, into
// `target`, in pieces of `pieceSize` bytes, and sets `size` to the size it
// gives; or throws what the conversion throws.
Passes placeInto(Target& target, std::string_view text, std::size_t operators, unsigned threads, std::size_t chunkSize,
                 std::size_t pieceSize, const pti::detail::ThreadHooks& hooks, std::size_t& size)
{
    pti::detail::BackwardMemory memory(text.size() - operators, operators);
    target.bytes.assign(text.size() + 2 * operators, '\0');
    std::vector<char> piece(pieceSize + pti::detail::slack);
    const pti::detail::Placement placement{place, nullptr, &target, pieceSize};
    const pti::detail::Threading threading{threads, chunkSize, hooks};
    return pti::detail::runPlacedPasses(text, memory, piece.data(), placement, size, pti::detail::noBackwardProgress,
                                        pti::detail::noForwardProgress, threading);
}

// The placed conversion of `text`, in pieces of `pieceSize` bytes, up to
// the size it gives, or the std::invalid_argument it throws.
Placed placed(std::string_view text, unsigned threads, std::size_t chunkSize, std::size_t pieceSize = 64,
              Failure failure = {}, const pti::detail::ThreadHooks& hooks = {})
{
    Target target;
    target.failAt = failure.call;
    target.failOffset = failure.offset;
    std::size_t size = 0;
    const Passes passes = placeInto(target, text, pti::detail::block::countOperators(text.data(), text.size()), threads,
                                    chunkSize, pieceSize, hooks, size);
    return {passes, target.bytes.substr(0, size), target.outside, target.largest, target.calls};
}

// As placed on one thread, for a text whose operators were counted in
// `counted`, as the program counts those of a file that may change under
// it: whether it was written, and whether a piece went outside the result
// counted. An operator found short of operands is caught.
struct ChangedRun {
    bool written;
    bool outside;
    std::string result;
};

ChangedRun placedAsCounted(std::string_view text, std::string_view counted)
{
    Target target;
    std::size_t size = 0;
    try {
        const Passes passes =
            placeInto(target, text, pti::detail::block::countOperators(counted.data(), counted.size()), 1,
                      pti::detail::defaultChunkSize, 64, {}, size);
        return {passes == Passes::written, target.outside, target.bytes.substr(0, size)};
    } catch (const std::invalid_argument&) {
        return {false, target.outside, {}};
    }
}

constexpr std::size_t chunkSizes[] = {64, 128, 192, 320, 4096};
constexpr unsigned threadCounts[] = {3, 4, 8};

// The placed result of `word` at every chunk size and count of threads,
// against the serial one.
void expectSerialResult(const std::string& word, const std::string& name)
{
    const std::string serial = pti::postfixToInfix(word);
    for (const std::size_t chunkSize : chunkSizes)
        for (const unsigned threads : threadCounts) {
            const Placed p = placed(word, threads, chunkSize);
            const std::string where =
                name + ", chunks of " + std::to_string(chunkSize) + " on " + std::to_string(threads) + " threads";
            EXPECT_EQ(p.passes, Passes::written) << where;
            EXPECT_FALSE(p.outside) << where;
            EXPECT_LE(p.largest, 64u) << where;
            EXPECT_TRUE(p.result == serial) << where; // no diff of a long result
        }
}

TEST(PlacesOnThreads, TheTableRowsAsTheSerialConversion)
{
    for (const auto& row : cases::allConversions())
        expectSerialResult(row.postfix, row.name);
}

// Left chains of 7 to 80 operators, each of whose first operand has a long
// count, joined under a right chain: long counts in every chunk, pushed on
// their stack across the words of its bits.
std::string longCountsEverywhere(std::size_t chains, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> length(7, 80);
    std::string word;
    for (std::size_t i = 0; i < chains; ++i)
        word.append("a").append(repeated("b*", length(random)));
    return word + std::string(chains - 1, '-');
}

TEST(PlacesOnThreads, WordsOfEveryShapeAsTheSerialConversion)
{
    for (const char* shape : {"left", "right", "balanced", "random"})
        for (const std::size_t length : {std::size_t{301}, std::size_t{4097}, std::size_t{100001}})
            expectSerialResult(shapes::generate(shape, length), std::string(shape) + " " + std::to_string(length));
    expectSerialResult(longCountsEverywhere(300, 1), "long counts everywhere");
    // Left-over operands before the result: chunks placed past its end.
    expectSerialResult(std::string("xy").append(shapes::generate("balanced", 20001)), "left over, then balanced");
    // Chunks of operands only, and of operators only, between others.
    expectSerialResult(std::string(700, 'x') + std::string(699, '+'), "operands, then operators");
    expectSerialResult(std::string("a").append(repeated(std::string(130, 'b') + std::string(130, '/'), 9)),
                       "runs longer than a chunk");
}

TEST(PlacesOnThreads, RejectsAsTheSerialConversion)
{
    std::vector<cases::Rejection> rejections = cases::outOfRange();
    for (const auto& rejection : rejections) {
        const std::string serial =
            outcome([](const std::string& word) { return pti::postfixToInfix(word); }, rejection.postfix);
        for (const std::size_t chunkSize : chunkSizes)
            for (const unsigned threads : threadCounts) {
                const std::string got = outcome(
                    [&](const std::string& word) {
                        const Placed p = placed(word, threads, chunkSize);
                        return p.passes == Passes::written ? p.result : "not written";
                    },
                    rejection.postfix);
                EXPECT_EQ(got, serial) << rejection.name << ", chunks of " << chunkSize << " on " << threads;
            }
    }
}

// A chunk that falls more levels below its end than a worker's window holds,
// read last, after the chunks that each rise less were placed: the serial
// pass reads the word, and its result is placed again, in order.
TEST(PlacesOnThreads, AWordGivenToTheSerialPassAfterChunksWerePlaced)
{
    const std::size_t chunkSize = 32768;
    const std::string rising = repeated("a+", 8384) + std::string(16000, '+');
    const std::string word = std::string(chunkSize, 'a') + rising + rising + std::string(767, '+');
    const Placed p = placed(word, 4, chunkSize, 4096);
    EXPECT_EQ(p.passes, Passes::written);
    EXPECT_TRUE(p.result == pti::postfixToInfix(word));
}

// Words whose chunks rise or fall too far for the workers, read by the
// serial pass, which notes the chunks as it goes: each is placed as soon as
// that pass has stored what it reads.
TEST(PlacesOnThreads, BehindTheSerialPass)
{
    const std::string rising = repeated("a+", 8384) + std::string(16000, '+');
    const std::vector<std::string> words = {
        shapes::generate("right", 100001),
        shapes::generate("right", 300001),
        std::string(32768, 'a') + rising + rising + std::string(767, '+'),
        longCountsEverywhere(300, 2) + "a" + shapes::generate("right", 70001) + "+",
    };
    for (const std::string& word : words) {
        const std::string serial = pti::postfixToInfix(word);
        for (const std::size_t chunkSize : {std::size_t{32768}, std::size_t{65536}})
            for (const unsigned threads : threadCounts) {
                const Placed p = placed(word, threads, chunkSize, 4096);
                const std::string where = std::to_string(word.size()) + " bytes, chunks of " +
                                          std::to_string(chunkSize) + " on " + std::to_string(threads);
                EXPECT_EQ(p.passes, Passes::written) << where;
                EXPECT_TRUE(p.result == serial) << where;
            }
    }
}

// A chunk whose conversion throws, on the workers, behind the serial pass,
// or before a result rewritten in order (left-over operands): what it threw
// reaches the caller, every thread joined.
TEST(PlacesOnThreads, PassesOnWhatAChunkThrows)
{
    struct Thrower {
        std::size_t chunk;
        static void before(void* context, std::size_t chunk)
        {
            if (chunk == static_cast<Thrower*>(context)->chunk)
                throw std::runtime_error("chunk " + std::to_string(chunk));
        }
    };
    const std::string rising = repeated("a+", 8384) + std::string(16000, '+');
    const struct {
        std::string word;
        std::size_t chunkSize;
    } words[] = {
        {shapes::generate("balanced", 20001), 64},
        {std::string("xy").append(shapes::generate("balanced", 20001)), 64},
        {shapes::generate("right", 100001), 32768},
    };
    for (const auto& [word, chunkSize] : words)
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, (word.size() - 1) / chunkSize}) {
            Thrower thrower{chunk};
            EXPECT_THROW(placed(word, 4, chunkSize, 64, {}, {Thrower::before, &thrower}), std::runtime_error)
                << word.size() << " bytes, chunk " << chunk;
        }
}

// A place that fails, early or late, or the first of a left chain's
// leading "(", placed between the chunks or with the first chunk, or from
// the result's end on one thread: the conversion ends refused, having
// placed nothing outside the result, and every thread joined; on one
// thread, with no place after the one that failed.
TEST(PlacesOnThreads, EndsRefusedWhenAPlaceFails)
{
    const std::string random = shapes::generate("random", 100001);
    const std::string left = shapes::generate("left", 100001);
    const struct {
        const char* name;
        const std::string& word;
        Failure failure;
    } rows[] = {
        {"call 1", random, {1}},       {"call 2", random, {2}},           {"call 100", random, {100}},
        {"call 3000", random, {3000}}, {"offset 0", left, {SIZE_MAX, 0}}, {"offset 0", random, {SIZE_MAX, 0}},
    };
    for (const auto& [name, word, failure] : rows)
        for (const unsigned threads : {1u, 3u, 4u, 8u}) {
            const Placed p = placed(word, threads, 256, 64, failure);
            EXPECT_EQ(p.passes, Passes::refused) << name << " on " << threads;
            EXPECT_FALSE(p.outside);
            if (threads == 1 && failure.call != SIZE_MAX) {
                EXPECT_EQ(p.calls, failure.call) << name << ": placed after the failure";
            }
        }
}

// On one thread: the result placed from its end by the backward pass, in
// pieces of these sizes, each no larger, against the serial conversion.
constexpr std::size_t fromTheEndPieceSizes[] = {1, 13, 64, 4096};

void expectSerialResultFromTheEnd(const std::string& word, const std::string& name)
{
    const std::string serial = pti::postfixToInfix(word);
    for (const std::size_t pieceSize : fromTheEndPieceSizes) {
        const Placed p = placed(word, 1, 64, pieceSize);
        const std::string where = name + ", pieces of " + std::to_string(pieceSize);
        EXPECT_EQ(p.passes, Passes::written) << where;
        EXPECT_FALSE(p.outside) << where;
        EXPECT_LE(p.largest, pieceSize) << where;
        EXPECT_TRUE(p.result == serial) << where << ": " << p.result.substr(0, 120);
    }
}

// Each row after 0 to mostShift operands and before as many operators, which
// make it one expression with the row at every offset of a block, past a
// first and a second boundary, and its end too.
TEST(PlacesFromTheEnd, TheTableRowsAtEveryOffsetAsTheSerialConversion)
{
    for (const auto& row : cases::allConversions())
        for (std::size_t shift = 0; shift <= shifts::mostShift; ++shift)
            expectSerialResultFromTheEnd(shifts::operandsFromTheCycle(shift) + row.postfix +
                                             shifts::operatorsInTurn(shift),
                                         row.name + " at " + std::to_string(shift));
}

// Left-over operands or expressions before the result, which then does not
// begin where the pass placed it: the word is converted again, in order.
TEST(PlacesFromTheEnd, AfterLeftOversInOrderAsTheSerialConversion)
{
    for (const auto& row : cases::allConversions())
        for (const std::size_t shift : {std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{64}}) {
            expectSerialResultFromTheEnd(shifts::operandsFromTheCycle(shift) + row.postfix,
                                         row.name + " after " + std::to_string(shift));
            expectSerialResultFromTheEnd(shapes::generate("random", 2 * shift + 1) + "x" + row.postfix,
                                         row.name + " after an expression of " + std::to_string(2 * shift + 1));
        }
}

TEST(PlacesFromTheEnd, WordsOfEveryShapeAsTheSerialConversion)
{
    for (const char* shape : {"left", "right", "balanced", "random"})
        for (const std::size_t length : {std::size_t{301}, std::size_t{4097}, std::size_t{100001}})
            expectSerialResultFromTheEnd(shapes::generate(shape, length),
                                         std::string(shape) + " " + std::to_string(length));
    expectSerialResultFromTheEnd(longCountsEverywhere(300, 1), "long counts everywhere");
    // Runs of ")" and of "(" longer than a piece, and than the pass's
    // buffer; a long count under a spilled level.
    expectSerialResultFromTheEnd(std::string(7000, 'x') + std::string(6999, '+'), "operands, then operators");
    expectSerialResultFromTheEnd(shapes::generate("left", 20001), "left 20001");
    expectSerialResultFromTheEnd(std::string("a").append(repeated(std::string(130, 'b') + std::string(130, '/'), 9)),
                                 "runs of 130");
    expectSerialResultFromTheEnd(shapes::generate("right", 20001).insert(0, longCountsEverywhere(30, 2)) + "*",
                                 "long counts under a deep right chain");
    // A block of 64 operands, each the first of six expressions: the most
    // that a block writes without a long count, 8 bytes an operand.
    std::string dense = std::string(64, 'a') + repeated("b+", 6);
    for (int i = 1; i < 64; ++i)
        dense += "+" + repeated("b+", 5);
    expectSerialResultFromTheEnd(dense, "six ( for each operand of a block");
    expectSerialResultFromTheEnd(shapes::generate("random", 1001) + dense + "*", "the same after a random word");
}

// Words deep enough for the pass to spill levels to the record's front and
// bring them back, at every offset of a block: a right chain; operands with
// 13 operators after each; and the same with 48 after every fifth.
TEST(PlacesFromTheEnd, BringsDeepLevelsBackAtEveryOffset)
{
    std::string shortRuns;
    std::string longAndShortRuns;
    for (std::size_t k = 0; k < 400; ++k) {
        shortRuns += 'a' + std::string(13, '+');
        longAndShortRuns += k % 5 == 0 ? 'a' + std::string(48, '-') : 'a' + std::string(13, '+');
    }
    const auto expression = [](const std::string& tail) {
        const auto operators = static_cast<std::size_t>(std::count_if(tail.begin(), tail.end(), alphabet::isOperator));
        return std::string(2 * operators + 1 - tail.size(), 'x') + tail;
    };
    for (const std::string& chain :
         {shapes::generate("right", 9999), expression(shortRuns), expression(longAndShortRuns)}) {
        const std::string serial = pti::postfixToInfix(chain);
        for (std::size_t shift = 0; shift < 64; ++shift) {
            const std::string word = shifts::operandsFromTheCycle(shift) + chain + shifts::operatorsInTurn(shift);
            const Placed p = placed(word, 1, 64, 4099);
            EXPECT_EQ(p.passes, Passes::written) << chain.size() << " bytes at " << shift;
            EXPECT_TRUE(p.result == pti::postfixToInfix(word)) << chain.size() << " bytes at " << shift;
        }
        EXPECT_TRUE(placed(chain, 1, 64, 4099).result == serial);
    }
}

TEST(PlacesFromTheEnd, RejectsAsTheSerialConversion)
{
    for (const auto& rejection : cases::outOfRange()) {
        const std::string serial =
            outcome([](const std::string& word) { return pti::postfixToInfix(word); }, rejection.postfix);
        for (const std::size_t pieceSize : fromTheEndPieceSizes) {
            const std::string got = outcome(
                [&](const std::string& word) {
                    const Placed p = placed(word, 1, 64, pieceSize);
                    EXPECT_FALSE(p.outside) << rejection.name;
                    return p.passes == Passes::written ? p.result : "not written";
                },
                rejection.postfix);
            EXPECT_EQ(got, serial) << rejection.name << ", pieces of " << pieceSize;
        }
    }
}

// A text with more operators or operands than were counted, as a file
// rewritten under the program has: the pass places nothing outside the
// result counted, and ends without a result, or with that of the text it
// read where that text has one of that size.
TEST(PlacesFromTheEnd, StaysInsideTheResultOfATextThatChanged)
{
    const std::string left = shapes::generate("left", 100001);
    const std::string right = shapes::generate("right", 100001);
    const std::string balanced = shapes::generate("balanced", 100001);
    const auto operandsFor = [](std::string text, std::size_t at, std::size_t count) {
        return text.replace(at, count, std::string(count, 'z'));
    };
    const auto operatorsFor = [](std::string text, std::size_t at, std::size_t count) {
        return text.replace(at, count, std::string(count, '*'));
    };
    const std::string operands(40001, 'z');
    const std::string carrying = overcounted::carrying();
    const struct {
        const char* name;
        std::string counted; // the text whose operators were counted
        std::string text;    // the text the pass reads
        bool notWritten;     // where the pass must find it changed
    } rows[] = {
        // A word read through, whose result is longer than the one counted,
        // or shorter: it ends before the result's front.
        {"operators for the operands at a balanced word's front", operandsFor(balanced, 0, 41), balanced, true},
        {"operands for the operators counted at a balanced word's front", operatorsFor(balanced, 0, 41), balanced,
         true},
        {"an operand for an operator counted", "a++", "ab+", true},
        {"operators for a left chain's last operands", left, operatorsFor(left, 99000, 1000), true},
        // More operands in the first block than were counted.
        {"operands for a left chain's first bytes", left, operandsFor(left, 0, 41), true},
        {"operators for a right chain's operands", right, operatorsFor(right, 40000, 9000), true},
        // Left-over operands, and a result that fits the counted one.
        {"operands for a right chain's operators", right, operandsFor(right, 60000, 9000), false},
        // A carry with no room in what was counted.
        {"operators in a word of operands", operands,
         std::string(operands).replace(operands.size() - carrying.size(), carrying.size(), carrying), true},
    };
    for (const auto& row : rows) {
        const ChangedRun run = placedAsCounted(row.text, row.counted);
        EXPECT_FALSE(run.outside) << row.name;
        if (row.notWritten) {
            EXPECT_FALSE(run.written) << row.name;
        } else if (run.written) {
            EXPECT_TRUE(run.result == pti::postfixToInfix(row.text)) << row.name;
        }
    }
}

} // namespace
