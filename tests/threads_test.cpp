// The streamed conversion on several threads: the same result, byte for byte,
// as the serial conversion, for every row of the tables and for long words of
// every shape cut into small chunks; `write` called on the calling thread
// alone, in order, with pieces no larger than asked, and never again once it
// has refused one; what `write` or a thread throws reaching the caller; and no
// thread of the conversion left running once the call has returned.
#include "alphabet.hpp"
#include "conversion_cases.hpp"
#include "outcome.hpp"
#include "shapes.hpp"
#include "threaded.hpp"
#include <postfix_to_infix.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using cases::Conversion;
using cases::Rejection;
using cases::repeated;
using pti::Options;

// The serial conversions the threaded one must agree with: the string entry
// point, and the streamed one at the same piece size.
std::string viaString(const std::string& word)
{
    return pti::postfixToInfix(word);
}

std::string viaSerialStream(const std::string& word, std::size_t pieceSize)
{
    std::string joined;
    pti::postfixToInfix(
        word,
        [&joined](std::string_view piece) {
            joined += piece;
            return true;
        },
        pieceSize);
    return joined;
}

// The threads of this process now. The first call starts and joins a thread
// of its own before it counts: a runtime that starts a helper thread with the
// process's second one, as ThreadSanitizer does, has it from then on, and it
// is not taken for one that a conversion left running.
std::size_t threadCount()
{
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)started;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Whether the process is back to `before` threads. A thread that has been
// joined may still be listed for a moment after the join returns, while the
// kernel lets go of it: a thread that outlives the call, a pool kept for the
// next one, stays listed.
bool backTo(std::size_t before)
{
    for (int wait = 0; wait < 200; ++wait) {
        if (threadCount() <= before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What `write` saw: every piece, the thread that handed it over, and calls
// after a refusal. `refuseAt` (1-based) is the call that returns false, 0 for
// none.
struct Seen {
    std::thread::id caller = std::this_thread::get_id();
    std::size_t most;
    std::size_t refuseAt = 0;
    std::string joined;
    std::size_t calls = 0;
    std::size_t emptyPieces = 0;
    std::size_t largePieces = 0;
    std::size_t elsewhere = 0;
    std::size_t afterRefusal = 0;

    explicit Seen(std::size_t pieceSize, std::size_t refuse = 0)
        : most(std::max<std::size_t>(pieceSize, 1)), refuseAt(refuse)
    {
    }

    bool take(std::string_view piece)
    {
        afterRefusal += refuseAt != 0 && calls >= refuseAt;
        ++calls;
        elsewhere += std::this_thread::get_id() != caller;
        emptyPieces += piece.empty();
        largePieces += piece.size() > most;
        joined += piece;
        return calls != refuseAt;
    }

    std::function<bool(std::string_view)> writer()
    {
        return [this](std::string_view piece) { return take(piece); };
    }

    // What went wrong with the calls, or nothing.
    std::string broken() const
    {
        std::string what;
        if (elsewhere != 0)
            what += std::to_string(elsewhere) + " calls on another thread than the caller's; ";
        if (emptyPieces != 0)
            what += std::to_string(emptyPieces) + " empty pieces; ";
        if (largePieces != 0)
            what += std::to_string(largePieces) + " pieces above " + std::to_string(most) + " bytes; ";
        if (afterRefusal != 0)
            what += std::to_string(afterRefusal) + " calls after the refusal; ";
        return what;
    }
};

// The threaded conversion's pieces, joined. A broken promise shows in the text
// returned, so that the comparison with the serial result fails on it: a call
// of `write` on another thread, an empty piece or one above the piece size, a
// piece written before the error, a false return, a thread left running.
std::string onThreads(const std::string& word, const Options& options)
{
    Seen seen(options.pieceSize);
    const std::size_t before = threadCount();
    bool finished = false;
    try {
        finished = pti::postfixToInfix(word, seen.writer(), options);
    } catch (const std::invalid_argument& e) {
        if (!backTo(before))
            return std::string("threads still running after the error: ") + e.what();
        if (seen.calls != 0)
            return std::to_string(seen.calls) + " pieces written before the error: " + e.what();
        throw;
    }
    if (!backTo(before))
        return "threads still running after the call";
    if (!finished)
        return "returned false after " + std::to_string(seen.calls) + " pieces";
    if (const std::string broken = seen.broken(); !broken.empty())
        return broken;
    return std::move(seen.joined);
}

// The two texts are the same; if not, where they part, without printing
// megabytes.
testing::AssertionResult same(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return testing::AssertionSuccess();
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), expected.size())),
                      expected.begin())
            .first -
        got.begin());
    const std::size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure() << got.size() << " bytes instead of " << expected.size()
                                       << ", first different at byte " << at << ": "
                                       << testing::PrintToString(got.substr(from, 80)) << " instead of "
                                       << testing::PrintToString(expected.substr(from, 80));
}

std::string describe(const Options& options)
{
    return std::to_string(options.threads) + " threads, chunks of " + std::to_string(options.chunkSize) +
           ", pieces of " + std::to_string(options.pieceSize);
}

// `length` bytes of complete expressions, random ones, after one operand when
// `length` is even: left over before a word, they leave its result as it is.
std::string completeExpressions(std::size_t length, std::uint64_t seed)
{
    const std::string expression = shapes::generate("random", length % 2 == 1 ? length : length - 1, seed);
    return length % 2 == 1 ? expression : alphabet::operandAt(length) + expression;
}

// The tables' rows are short, most of them shorter than a chunk: each goes
// through the threads as it is, after 400 bytes of complete expressions left
// over (the row then in the last of several chunks of 64), and before 402
// bytes of operands and operators that take the row's result as their left
// operand or, after a rejected row, leave its message as it is.
std::vector<std::string> variants(const std::string& postfix)
{
    return {postfix, completeExpressions(400, postfix.size()) + postfix, postfix + completeExpressions(401, 7) + "*"};
}

constexpr unsigned mostThreads = 8;
constexpr std::size_t tableChunkSizes[] = {64, 128, 192, 4096, 0};

// The piece sizes for a result: 1, 7 and 65536, but for a result of more
// than 4 KiB, which would go to `write` in thousands of pieces of a byte or
// seven on each of the 40 threads and chunk sizes, 61 in place of the first
// two: a few pieces to a chunk of 64 still.
std::vector<std::size_t> pieceSizesFor(const std::string& result)
{
    if (result.size() > 4096)
        return {61, 65536};
    return {1, 7, 65536};
}

// Each variant of `postfix` on 1 to 8 threads, in each chunk size and piece
// size, against the serial conversions.
void expectSerialOutcome(const std::string& postfix)
{
    for (const std::string& word : variants(postfix)) {
        const std::string expected = outcome(viaString, word);
        for (const std::size_t pieceSize : pieceSizesFor(expected)) {
            if (!expected.starts_with("error: ")) {
                ASSERT_TRUE(same(viaSerialStream(word, pieceSize), expected)) << "serially, pieces of " << pieceSize;
            }
            for (unsigned threads = 1; threads <= mostThreads; ++threads) {
                for (const std::size_t chunkSize : tableChunkSizes) {
                    const Options options{pieceSize, threads, chunkSize};
                    const auto threaded = [&options](const std::string& text) { return onThreads(text, options); };
                    ASSERT_TRUE(same(outcome(threaded, word), expected))
                        << describe(options) << ", " << word.size() << " bytes";
                }
            }
        }
    }
}

class ConvertsOnThreads : public testing::TestWithParam<Conversion> {};

TEST_P(ConvertsOnThreads, AsTheSerialConversion)
{
    const Conversion& row = GetParam();
    ASSERT_EQ(viaString(row.postfix), row.infix);
    expectSerialOutcome(row.postfix);
}

std::string rowName(const testing::TestParamInfo<Conversion>& row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Tables, ConvertsOnThreads, testing::ValuesIn(cases::allConversions()), rowName);

class RejectsOnThreads : public testing::TestWithParam<Rejection> {};

// The message of the serial conversion, and no call of `write` before it.
TEST_P(RejectsOnThreads, AsTheSerialConversion)
{
    const Rejection& row = GetParam();
    ASSERT_EQ(outcome(viaString, row.postfix), "error: " + row.message);
    expectSerialOutcome(row.postfix);
}

INSTANTIATE_TEST_SUITE_P(Tables, RejectsOnThreads, testing::ValuesIn(cases::outOfRange()),
                         [](const testing::TestParamInfo<Rejection>& row) { return row.param.name; });

TEST(RejectsOnThreads, EmptyWord)
{
    for (unsigned threads = 0; threads <= mostThreads; ++threads) {
        const Options options{1, threads, 64};
        const auto threaded = [&options](const std::string& text) { return onThreads(text, options); };
        EXPECT_EQ(outcome(threaded, ""), "error: empty expression") << describe(options);
    }
}

// Words of every shape the generators make, and of a few built here, from a
// few blocks to a few megabytes.
struct Generated {
    std::string name;
    std::string word;
};

std::vector<Generated> generatedWords()
{
    std::vector<Generated> words;
    const auto add = [&words](std::string name, std::string word) {
        words.push_back({std::move(name) + ", " + std::to_string(word.size()) + " bytes", std::move(word)});
    };
    for (const char* shape : {"left", "right", "balanced", "random"})
        for (const std::size_t length : {std::size_t{301}, std::size_t{4097}, std::size_t{100001}})
            add(shape, shapes::generate(shape, length, length));
    add("random", shapes::generate("random", 2'000'001, 5));
    add("right chain", shapes::generate("right", 1'000'001));

    // A long count of "(" on one operand, past 7, past 63 and far past: the
    // first operand of a left chain that is the right operand of one more.
    for (const std::size_t opening : {9u, 70u, 700u, 300'000u})
        add("long count", "ab" + repeated("c+", opening) + "*");
    // Neighbouring operands with long counts, under a deep right chain.
    add("neighbouring long counts",
        "ab" + repeated("c", 5000) + repeated("+", 4999) + repeated("d+", 90) + "+" + repeated("e+", 75) + "-");
    // Leftovers before the result: operands, and complete expressions, across
    // many chunks.
    add("leftover operands", std::string(70'000, 'x') + shapes::generate("random", 30'001, 3));
    add("leftover expressions", completeExpressions(50'000, 9) + shapes::generate("balanced", 20'001));
    // Runs of operators of every length from 1 to 300 at every offset of a
    // block, behind the operands they need, so that runs cross the chunks'
    // boundaries everywhere.
    {
        std::string runs;
        std::mt19937_64 random(20261225);
        std::size_t depth = 0;
        while (runs.size() < 200'000) {
            const std::size_t run = 1 + random() % 300;
            for (; depth < run + 1; ++depth)
                runs += alphabet::operandAt(random());
            for (std::size_t i = 0; i < run; ++i)
                runs += alphabet::operatorAt(random());
            depth -= run;
        }
        for (; depth > 1; --depth)
            runs += '/';
        add("long runs of operators", std::move(runs));
    }
    // Deep and back: the stack swings thousands of levels down and up again,
    // its lowest levels going out to memory and coming back.
    {
        std::string swings;
        std::mt19937_64 random(20261226);
        std::size_t depth = 0;
        for (int swing = 0; swing < 30; ++swing) {
            const std::size_t up = 1 + random() % 12000;
            for (std::size_t i = 0; i < up; ++i) {
                const bool op = random() % 8 == 0 && depth >= 2;
                swings += op ? alphabet::operatorAt(random()) : alphabet::operandAt(random());
                depth += op ? -1 : 1;
            }
            for (std::size_t down = random() % (depth + 1); down > 0 && depth >= 2; --down) {
                const bool op = random() % 8 != 0;
                swings += op ? alphabet::operatorAt(random()) : alphabet::operandAt(random());
                depth += op ? -1 : 1;
            }
        }
        for (; depth > 1; --depth)
            swings += '-';
        add("deep and back", std::move(swings));
    }
    // An operator short of operands first, in the middle and last: the
    // message of the serial conversion, and nothing written.
    {
        const std::string word = shapes::generate("random", 100'001, 13);
        std::string shortInside = word;
        shortInside.insert(word.size() / 2, "+");
        add("short operator first", "+" + word);
        add("short operator inside", std::move(shortInside));
        add("short operator last", word + "-");
    }
    return words;
}

// The threads from 2 to 8 in turn over the chunk sizes, so that each count of
// threads meets each chunk size over the words, and a long word is converted
// a few times only: a word of more than 256 KiB in chunks of 320 and 4096
// bytes alone.
TEST(ConvertsOnThreads, GeneratedWordsAsTheSerialConversion)
{
    constexpr std::size_t chunkSizes[] = {64, 128, 320, 4096};
    unsigned turn = 0;
    for (const auto& [name, word] : generatedWords()) {
        const std::string expected = outcome(viaString, word);
        const bool small = word.size() <= 5000;
        for (const std::size_t chunkSize : chunkSizes) {
            if (word.size() > (std::size_t{256} << 10) && chunkSize < 320)
                continue; // thousands of chunks at 320 bytes already
            for (unsigned i = 0; i < (small ? mostThreads - 1 : 1); ++i) {
                const unsigned threads = 2 + turn++ % (mostThreads - 1);
                const Options options{turn % 2 == 0 ? std::size_t{4099} : std::size_t{1} << 16, threads, chunkSize};
                const auto threaded = [&options](const std::string& text) { return onThreads(text, options); };
                ASSERT_TRUE(same(outcome(threaded, word), expected)) << name << ", " << describe(options);
            }
        }
    }
}

// The result's first operand at each offset around the ends of the first
// chunks, the last byte of a chunk among them: the chunk after it begins
// with the "(" before that operand, or, where the operand is the last byte
// of the word, there is no chunk after it. After it, nothing, one more
// operator, two, and a left chain across the following chunks.
TEST(ConvertsOnThreads, TheFirstOperandAtEveryOffsetAroundAChunksEnd)
{
    for (const std::string& tail : {std::string(), std::string("b+"), std::string("bc+*"), repeated("b-", 200)}) {
        for (const std::size_t leftovers : {60u, 61u, 62u, 63u, 64u, 65u, 126u, 127u, 128u, 129u, 254u, 255u}) {
            const std::string word = std::string(leftovers, 'x') + "a" + tail;
            const std::string expected = viaString(word);
            for (const std::size_t chunkSize : {64u, 128u})
                for (const unsigned threads : {2u, 3u, 8u})
                    ASSERT_TRUE(same(onThreads(word, {7, threads, chunkSize}), expected))
                        << leftovers << " leftovers, then a" << tail.substr(0, 8) << ", "
                        << describe({7, threads, chunkSize});
        }
    }
}

// A chunk size that is no multiple of 64, down to 1, is rounded up, and 0
// takes the library's own; no thread at all, 0, is the calling one alone.
TEST(ConvertsOnThreads, AnyChunkSizeAndCountOfThreads)
{
    const std::string word = "xy" + shapes::generate("random", 40'001, 11);
    const std::string expected = viaString(word);
    for (const std::size_t chunkSize : {0u, 1u, 63u, 65u, 100u, 1000u, 300'000u})
        for (const unsigned threads : {0u, 1u, 2u, 3u, 16u})
            ASSERT_TRUE(same(onThreads(word, {4099, threads, chunkSize}), expected))
                << describe({4099, threads, chunkSize});
}

// What the hooks saw: the chunks begun, the threads that began them, and
// whether each of those threads other than the caller had ended when the
// call returned.
struct Watch {
    std::thread::id caller = std::this_thread::get_id();
    std::size_t throwAt = SIZE_MAX;
    int throwWhat = 0; // 0 std::bad_alloc, 1 Thrown
    std::mutex mutex;
    std::vector<std::size_t> chunks; // as they were begun
    bool reached = false;            // the chunk `throwAt` was begun
    std::set<std::thread::id> threads;
    bool elsewhere = false; // a chunk was begun on another thread than the caller's

    pti::detail::ThreadHooks hooks() { return {&Watch::beforeChunk, this}; }
    static void beforeChunk(void* context, std::size_t chunk);
};

struct Thrown {
    std::size_t where;
};

// Counts the threads other than the caller that began a chunk, and those of
// them that have ended: a thread_local ends with its thread, before a join of
// that thread returns.
std::atomic<std::size_t> workersBegun{0};
std::atomic<std::size_t> workersEnded{0};
struct WorkerLife {
    WorkerLife() { ++workersBegun; }
    ~WorkerLife() { ++workersEnded; }
};

void Watch::beforeChunk(void* context, std::size_t chunk)
{
    auto& watch = *static_cast<Watch*>(context);
    if (std::this_thread::get_id() != watch.caller) {
        thread_local WorkerLife life;
        (void)life;
    }
    {
        const std::lock_guard lock(watch.mutex);
        watch.chunks.push_back(chunk);
        watch.threads.insert(std::this_thread::get_id());
        watch.elsewhere |= std::this_thread::get_id() != watch.caller;
        if (chunk != watch.throwAt)
            return;
        watch.reached = true;
    }
    if (watch.throwWhat == 0)
        throw std::bad_alloc();
    throw Thrown{chunk};
}

std::size_t operatorsIn(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), alphabet::isOperator));
}

// Every thread the conversion started has ended, and no more of them ran
// than asked for.
void expectThreadsEnded(const Watch& watch, std::size_t before, const Options& options)
{
    EXPECT_EQ(workersEnded.load(), workersBegun.load()) << "threads of the conversion still running";
    EXPECT_TRUE(backTo(before)) << threadCount() << " threads instead of " << before;
    EXPECT_LE(watch.threads.size(), std::max(options.threads, 1u)) << "threads that began a chunk";
}

// A long word, in many chunks, for the tests of refusals and failures.
std::string longWord()
{
    return "ab" + shapes::generate("random", 1'000'001, 21) + repeated("c+", 500) + "*";
}

// On a long word each chunk, counted from 0, is begun once, on threads other
// than the caller, which writes; the result is the serial one.
TEST(ConvertsOnThreads, BeginsEachChunkOnceOnItsThreads)
{
    const std::string word = longWord();
    const std::size_t operators = operatorsIn(word);
    const std::string expected = viaString(word);
    for (const unsigned threads : {2u, 4u, 8u}) {
        for (const std::size_t chunkSize : {320u, 4096u}) {
            const Options options{4099, threads, chunkSize};
            Seen seen(options.pieceSize);
            Watch watch;
            const std::size_t before = threadCount();
            EXPECT_TRUE(pti::detail::writeInfixThreaded(word, operators, seen.writer(), options, watch.hooks()));
            EXPECT_TRUE(same(seen.joined, expected)) << describe(options);
            EXPECT_EQ(seen.broken(), "") << describe(options);
            std::vector<std::size_t> chunks = watch.chunks;
            std::sort(chunks.begin(), chunks.end());
            std::vector<std::size_t> each((word.size() + chunkSize - 1) / chunkSize);
            for (std::size_t c = 0; c < each.size(); ++c)
                each[c] = c;
            EXPECT_TRUE(chunks == each) << describe(options) << ": " << watch.chunks.size() << " chunks begun of "
                                        << each.size();
            EXPECT_TRUE(watch.elsewhere) << describe(options) << ": every chunk on the calling thread";
            expectThreadsEnded(watch, before, options);
        }
    }
}

// Refusing a piece while the other threads are still converting: the call
// returns false, with no call after the refused one, having joined its
// threads. Each thread holds a few pieces at a time, so that beyond the
// chunks that made the pieces written, a few chunks per thread were begun,
// not the rest of the word.
TEST(ConvertsOnThreads, StopsAtOnceWhenWriteReturnsFalse)
{
    const std::string word = longWord();
    const std::size_t operators = operatorsIn(word);
    const Options options{4099, 4, 4096};
    const std::size_t pieces = (word.size() + 2 * operators + options.pieceSize - 1) / options.pieceSize;
    for (const std::size_t refuseAt :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{40}, pieces / 2, pieces - 1, pieces}) {
        Seen seen(options.pieceSize, refuseAt);
        Watch watch;
        const std::size_t before = threadCount();
        EXPECT_FALSE(pti::detail::writeInfixThreaded(word, operators, seen.writer(), options, watch.hooks()))
            << "refused at " << refuseAt;
        EXPECT_EQ(seen.calls, refuseAt);
        EXPECT_EQ(seen.broken(), "") << "refused at " << refuseAt;
        expectThreadsEnded(watch, before, options);
        EXPECT_EQ(seen.calls, refuseAt) << "a call after the return";
        EXPECT_LE(watch.chunks.size(), refuseAt + 4 * options.threads) << "chunks begun, refused at " << refuseAt;
    }
}

// What `write` throws passes through as it is, with no call after it, once
// the threads have ended.
TEST(ConvertsOnThreads, PassesOnWhatWriteThrows)
{
    const std::string word = longWord();
    const std::size_t operators = operatorsIn(word);
    for (const unsigned threads : {2u, 8u}) {
        const Options options{4099, threads, 4096};
        for (const std::size_t throwAt : {1u, 2u, 100u}) {
            std::size_t calls = 0;
            const auto write = [&calls, throwAt](std::string_view) {
                if (++calls == throwAt)
                    throw Thrown{throwAt};
                return true;
            };
            Watch watch;
            const std::size_t before = threadCount();
            try {
                pti::detail::writeInfixThreaded(word, operators, write, options, watch.hooks());
                ADD_FAILURE() << "nothing thrown at call " << throwAt;
            } catch (const Thrown& thrown) {
                EXPECT_EQ(thrown.where, throwAt);
            }
            EXPECT_EQ(calls, throwAt);
            expectThreadsEnded(watch, before, options);
        }
    }
}

// std::bad_alloc on the thread that is about to convert a chunk, the first,
// one among the first that the other threads take, or one deep in the word
// (of 245):
// the call throws std::bad_alloc, having written nothing when it is the
// first chunk; anything else thrown there passes through as it is.
TEST(ConvertsOnThreads, PassesOnAFailureOfAThread)
{
    const std::string word = longWord();
    const std::size_t operators = operatorsIn(word);
    for (const unsigned threads : {2u, 3u, 8u}) {
        const Options options{4099, threads, 4096};
        for (const std::size_t chunk : {0u, 1u, 2u, 5u, 100u, 200u}) {
            for (const int what : {0, 1}) {
                Watch watch;
                watch.throwAt = chunk;
                watch.throwWhat = what;
                Seen seen(options.pieceSize);
                const std::size_t before = threadCount();
                std::string thrown = "nothing";
                try {
                    pti::detail::writeInfixThreaded(word, operators, seen.writer(), options, watch.hooks());
                } catch (const std::bad_alloc&) {
                    thrown = "std::bad_alloc";
                } catch (const Thrown& t) {
                    thrown = "Thrown at " + std::to_string(t.where);
                }
                const std::string at = describe(options) + ", chunk " + std::to_string(chunk);
                EXPECT_TRUE(watch.reached) << at;
                EXPECT_EQ(thrown, what == 0 ? "std::bad_alloc" : "Thrown at " + std::to_string(chunk)) << at;
                if (chunk == 0) {
                    EXPECT_EQ(seen.calls, 0u) << at;
                }
                EXPECT_EQ(seen.broken(), "") << at;
                expectThreadsEnded(watch, before, options);
            }
        }
    }
}

// With the library's chunk size the forward pass takes threads only where
// operands have more than one "(" before them: not on chains, whose forward
// pass runs about as fast as its pieces are written.
TEST(ConvertsOnThreads, WhereTheRecordSaysTheyPay)
{
    for (const auto& [shape, worth] : {std::pair{"left", false}, std::pair{"right", false}, std::pair{"balanced", true},
                                       std::pair{"random", true}}) {
        const std::string word = shapes::generate(shape, 2'000'001);
        const std::size_t operators = word.size() / 2;
        pti::detail::BackwardMemory memory(word.size() - operators, operators);
        pti::detail::Record record = memory.record();
        pti::detail::Workspace work = memory.workspace();
        ASSERT_TRUE(pti::detail::readBackward(word, word.size() - operators, record, work));
        EXPECT_EQ(pti::detail::worthThreads(record), worth) << shape;
    }
}

} // namespace
