#include "parallel_backward.hpp"
#include "shapes.hpp"

#include "block.hpp"
#include "memory.hpp"
#include "record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;
using pti::detail::BackwardMemory;
using pti::detail::ChunkNote;
using pti::detail::ChunkNotes;
using pti::detail::ParallelBackward;
using pti::detail::Record;
using pti::detail::UnaryStack;
using pti::detail::Word;

// All that a backward pass leaves: what it returned, the record whole (every
// field word, the long counts in the order they are taken, their top), and
// the notes for a forward pass in chunks.
struct Left {
    bool readThrough;
    std::size_t start;
    std::size_t startOperand;
    std::size_t startOpening;
    std::vector<Word> fieldWords;
    std::size_t longTop;
    std::vector<std::size_t> longCounts;
    std::vector<std::size_t> noteFields;
    std::vector<std::size_t> noteTops;

    bool operator==(const Left&) const = default;
};

// The first part in which `a` and `b` differ, for a failure's message.
std::string firstDifference(const Left& a, const Left& b)
{
    if (a.readThrough != b.readThrough)
        return "read through " + std::to_string(a.readThrough) + " against " + std::to_string(b.readThrough);
    if (a.start != b.start || a.startOperand != b.startOperand || a.startOpening != b.startOpening)
        return "start " + std::to_string(a.start) + " with " + std::to_string(a.startOpening) + " \"(\" against " +
               std::to_string(b.start) + " with " + std::to_string(b.startOpening);
    for (std::size_t i = 0; i < std::min(a.fieldWords.size(), b.fieldWords.size()); ++i)
        if (a.fieldWords[i] != b.fieldWords[i])
            return "field word " + std::to_string(i) + " of those from the start's";
    if (a.longTop != b.longTop || a.longCounts != b.longCounts)
        return "long counts";
    for (std::size_t i = 0; i < std::min(a.noteFields.size(), b.noteFields.size()); ++i)
        if (a.noteFields[i] != b.noteFields[i] || a.noteTops[i] != b.noteTops[i])
            return "note " + std::to_string(i) + ": field " + std::to_string(a.noteFields[i]) + " against " +
                   std::to_string(b.noteFields[i]) + ", top " + std::to_string(a.noteTops[i]) + " against " +
                   std::to_string(b.noteTops[i]);
    return "sizes";
}

// What the serial pass leaves, or with `threads` the pass on threads,
// which tells in `how` whether it took the chunks.
Left backwardOf(std::string_view text, std::size_t chunkSize, unsigned threads = 0, ParallelBackward* how = nullptr,
                const pti::detail::Progress& behind = pti::detail::noBackwardProgress,
                const pti::detail::BackwardHook& hook = {})
{
    const std::size_t operators = pti::detail::block::countOperators(text.data(), text.size());
    const std::size_t operands = text.size() - operators;
    BackwardMemory memory(operands, operators);
    Record record = memory.record();
    pti::detail::Workspace work = memory.workspace();
    std::vector<ChunkNote> notes((text.size() - 1) / chunkSize, ChunkNote{SIZE_MAX, SIZE_MAX});
    const ChunkNotes chunks{chunkSize, notes.data()};
    Left left{};
    left.readThrough =
        threads == 0 ? pti::detail::readBackward(text, operands, record, work, pti::detail::noBackwardProgress, &chunks)
                     : pti::detail::readBackwardOnThreads(text, operands, record, work, threads, chunkSize, &chunks,
                                                          how, behind, hook);
    if (!left.readThrough)
        return left;
    left.start = record.start;
    left.startOperand = record.startOperand;
    left.startOpening = record.startOpening;
    // The field words from that of the result's first operand on, without
    // the fields before it, which the pass never stores, nor the unused bits.
    using pti::detail::fieldBits;
    using pti::detail::fieldsPerWord;
    for (std::size_t w = record.startOperand / fieldsPerWord; w <= (operands - 1) / fieldsPerWord; ++w)
        left.fieldWords.push_back(record.fields[w] & pti::detail::lowBits(fieldBits * fieldsPerWord));
    left.fieldWords[0] &= ~pti::detail::lowBits(fieldBits * (record.startOperand % fieldsPerWord));
    left.longTop = record.longCounts.top;
    for (UnaryStack stack = record.longCounts; stack.top < memory.record().longCounts.top;)
        left.longCounts.push_back(stack.pop());
    for (const ChunkNote& note : notes) {
        left.noteFields.push_back(note.field);
        left.noteTops.push_back(note.longTop);
    }
    return left;
}

constexpr std::size_t chunkSizes[] = {64, 128, 4096, std::size_t{128} << 10};

// Checks that the pass on 1 to 8 threads leaves for `word` what the serial
// pass leaves, at every chunk size up to `largestChunk`; returns how many
// of those runs took the chunks.
std::size_t expectSameAsSerial(const std::string& word, const std::string& what, std::size_t largestChunk = SIZE_MAX)
{
    std::size_t threaded = 0;
    for (const std::size_t chunkSize : chunkSizes) {
        if (chunkSize > largestChunk)
            continue;
        const Left serial = backwardOf(word, chunkSize);
        for (unsigned threads = 1; threads <= 8; ++threads) {
            ParallelBackward how{};
            const Left parallel = backwardOf(word, chunkSize, threads, &how);
            EXPECT_TRUE(parallel == serial) << what << ": " << firstDifference(parallel, serial) << ", chunks of "
                                            << chunkSize << ", " << threads << " threads";
            if (parallel != serial)
                return threaded;
            threaded += how == ParallelBackward::threaded;
        }
    }
    return threaded;
}

std::string repeated(std::string_view text, std::size_t times)
{
    std::string copies;
    for (std::size_t i = 0; i < times; ++i)
        copies += text;
    return copies;
}

// The words of the conversion tables, leftovers or not: a word with
// leftovers goes to the serial pass, and must come out the same.
TEST(ReadBackwardOnThreads, LeavesTheSerialRecordForTheTableWords)
{
    const std::vector<std::string> words = {
        "ab+", "ab+c*", "abc*+", "ab+cd-*", "ab-c-", "abc--", "12+3/", "a", "12+", "ab-", "ab/", "ab*", "123", "ab",
        "ab+c", "abc+", "ab+cd+", "abc+de-f*", "ab^", "a(+", "()-", "a b++", "\t\n+", "x\0+"s, "\0\0*\0/"s, "\x80\xff-",
        "%.=", "ab+cd+*ef+gh+**", "abcd+++", "ab+c+d+", "xa" + repeated("b+", 63) + "-",
        std::string(20, 'z') + "ab" + shapes::generate("right", 9999) + "+" + repeated("s+", 12) + "+" +
            repeated("r+", 8) + std::string(20, '*'),
        std::string(4500, 'o') + std::string(2510, '+') + repeated("x+", 15) + std::string(2510, 'y') +
            std::string(4480, '+') + repeated("z+", 8) + std::string(10, '+') + repeated("z+", 19) +
            std::string(9, '+'),
        "a" + repeated("b+", 30) + std::string(64, 'c') + "x-y" + std::string(64, '+') + "z++",
        // and the record tests' words
        "xab+cd-*e/", "abc-+", "xab+c+d+e+f+g+h+i+*", "ab+c+d+e+f+g+h+"};
    std::size_t threaded = 0;
    for (const std::string& word : words)
        threaded += expectSameAsSerial(word, testing::PrintToString(word.substr(0, 40)));
    EXPECT_GT(threaded, 0u);
}

// Each shape at sizes around the chunk sizes and up to 3 MB. The left chain,
// the balanced tree and the random word stay near each chunk's end and take
// the chunks at every size; the right chain does only while it is shallow.
TEST(ReadBackwardOnThreads, LeavesTheSerialRecordForEveryShape)
{
    for (const char* shape : {"left", "right", "balanced", "random"}) {
        for (const std::size_t length :
             std::vector<std::size_t>{1, 3, 5, 63, 65, 127, 129, 4095, 4097, 10001, 131073, 300001, 3000001}) {
            for (std::uint64_t seed = 1; seed <= (length < 5000 ? 8u : 1u); ++seed) {
                const std::string word = shapes::generate(shape, length, seed);
                // The smallest chunks only up to 300 kB: tens of thousands of them.
                const std::size_t threaded = expectSameAsSerial(
                    word, std::string(shape) + " of " + std::to_string(length) + ", seed " + std::to_string(seed),
                    length > 300001 ? 4096 : SIZE_MAX);
                if (std::string_view(shape) != "right" || length < 1000) {
                    EXPECT_GT(threaded, 0u) << shape << " of " << length;
                }
            }
        }
    }
}

// Operands whose count of "(" is read across chunk boundaries: an operand
// first in its chunk at the lowest level, with operators at its level in its
// own chunk and in the chunks after, long counts of 7 to thousands, the
// chain shifted across every offset of the smallest chunks.
TEST(ReadBackwardOnThreads, LeavesTheSerialRecordForCountsAcrossChunks)
{
    for (const std::size_t chain : {6, 7, 8, 40, 63, 64, 65, 200, 3000}) {
        for (std::size_t shift = 1; shift <= 130; shift += 2) {
            // A left operand of `shift` bytes, then a chain whose first
            // operand has `chain` "(" after "-", then more after "*".
            const std::string word = shapes::generate("random", shift, shift) + "a" + repeated("b+", chain) + "-" +
                                     "c" + repeated("d/", chain / 2) + "*";
            EXPECT_GT(expectSameAsSerial(word, "chain of " + std::to_string(chain) + " after " + std::to_string(shift),
                                         chain > 200 ? 4096 : 128),
                      0u);
        }
    }
}

// Words that are no single complete expression from their first byte: an
// operator short of operands, or leftovers, go to the serial pass and give
// what it gives, even where the first byte ends at the level that a
// complete word ends at.
TEST(ReadBackwardOnThreads, LeavesTheSerialOutcomeForOtherWords)
{
    const std::string body = shapes::generate("random", 20001, 7);
    for (const std::string& word : {"+"s, "ab*+"s, "ab" + std::string(1000, '+'), "x" + body, body + "+", body + "ab",
                                    "a" + body + "-" + std::string(200, '+'),
                                    // as many operators as operands less one, yet one short
                                    "a+" + body, "+a" + body}) {
        for (const std::size_t chunkSize : {64, 4096}) {
            const Left serial = backwardOf(word, chunkSize);
            for (const unsigned threads : {1u, 4u}) {
                ParallelBackward how{};
                EXPECT_TRUE(backwardOf(word, chunkSize, threads, &how) == serial)
                    << word.substr(0, 20) << ", chunks of " << chunkSize;
                EXPECT_EQ(how, ParallelBackward::serial);
            }
        }
    }
}

// A chunk that falls more levels below its end than a worker's window
// holds, after chunks that each rise less than that: the serial pass reads
// the word, and gives its record.
TEST(ReadBackwardOnThreads, LeavesAChunkThatFallsTooFarToTheSerialPass)
{
    const std::size_t chunkSize = 32768;
    const std::string rising = repeated("a+", 8384) + std::string(16000, '+'); // a chunk 16,000 levels up
    const std::string word = std::string(chunkSize, 'a') + rising + rising + std::string(767, '+');
    ASSERT_EQ(rising.size(), chunkSize);
    const Left serial = backwardOf(word, chunkSize);
    ASSERT_TRUE(serial.readThrough);
    for (const unsigned threads : {2u, 4u}) {
        ParallelBackward how{};
        EXPECT_TRUE(backwardOf(word, chunkSize, threads, &how) == serial);
        EXPECT_EQ(how, ParallelBackward::serial);
    }
    // With a chunk half as long, the word takes the threads.
    ParallelBackward how{};
    EXPECT_TRUE(backwardOf(word, chunkSize / 2, 4, &how) == backwardOf(word, chunkSize / 2));
    EXPECT_EQ(how, ParallelBackward::threaded);
}

// A chunk that rises near the top of a worker's window in short runs, then
// meets a long run that would take it past the room left above: the worker
// must not take the run, which would have it spill the window's levels as
// the serial pass does, and the serial pass gives the record. A run some
// operators shorter is taken on the thread.
TEST(ReadBackwardOnThreads, LeavesALongRunPastTheWindowsTopToTheSerialPass)
{
    const std::size_t chunkSize = 32768;
    const std::size_t groups = 1100; // each an operand after 15 operators: 14 levels up
    std::string rise;
    for (std::size_t g = 0; g < groups; ++g)
        rise.append(1, 'a').append(15, '+');
    for (std::size_t run = 1000; run <= 1150; run += 5) {
        // The last chunk, a byte short of a whole one: the long run, read
        // after the rise, and operands and operators in turn before it.
        const std::size_t before = chunkSize - 2 - run - rise.size();
        std::string last(before % 2, 'a');
        last.append(repeated("a+", before / 2)).append(1, 'a').append(run, '+').append(rise);
        // Two chunks before it with the operands its operators need, each
        // falling less than a worker's window holds.
        const std::size_t operands = run + 14 * groups - before % 2;
        const std::size_t inFirst = operands / 2 & ~std::size_t{1}; // even, as the second's
        std::string word;
        for (const std::size_t a : {inFirst, operands - inFirst})
            word.append(a, 'a').append(repeated("a+", (chunkSize - a) / 2));
        word += last;
        const Left serial = backwardOf(word, chunkSize);
        ASSERT_TRUE(serial.readThrough) << "a run of " << run;
        for (const unsigned threads : {2u, 4u}) {
            ParallelBackward how{};
            EXPECT_TRUE(backwardOf(word, chunkSize, threads, &how) == serial) << "a run of " << run;
            if (run == 1000) {
                EXPECT_EQ(how, ParallelBackward::threaded);
            } else if (run == 1150) {
                EXPECT_EQ(how, ParallelBackward::serial);
            }
        }
    }
}

// A worker that throws before it reads its chunk, the last, one in the
// middle or the first, while the others wait for the count it passes on:
// every thread ends, and the serial pass gives its record.
TEST(ReadBackwardOnThreads, LeavesTheWordToTheSerialPassWhenAWorkerThrows)
{
    const std::string word = shapes::generate("random", 1000001, 9);
    const std::size_t chunkSize = 4096;
    const std::size_t count = (word.size() + chunkSize - 1) / chunkSize;
    const Left serial = backwardOf(word, chunkSize);
    for (const std::size_t throwAt : {count - 1, count - 2, count / 2, std::size_t{1}, std::size_t{0}}) {
        struct Thrower {
            std::size_t at;
            std::atomic<bool> thrown{false};
        } thrower{throwAt};
        const pti::detail::BackwardHook hook{[](void* context, std::size_t chunk) {
                                                 auto& t = *static_cast<Thrower*>(context);
                                                 if (chunk == t.at) {
                                                     t.thrown = true;
                                                     throw std::bad_alloc();
                                                 }
                                             },
                                             &thrower};
        ParallelBackward how{};
        const Left parallel = backwardOf(word, chunkSize, 4, &how, pti::detail::noBackwardProgress, hook);
        EXPECT_TRUE(thrower.thrown) << throwAt;
        EXPECT_EQ(how, ParallelBackward::serial) << throwAt;
        EXPECT_TRUE(parallel == serial) << "thrown at chunk " << throwAt << ": " << firstDifference(parallel, serial);
    }
}

// The reports of how far the pass has read, for a caller that lets go of
// the text behind it: they come down, and no byte at or above one is read
// again, which the text overwritten there at each report shows.
TEST(ReadBackwardOnThreads, ReadsNoByteAgainThatItReportedBehind)
{
    for (const char* shape : {"left", "balanced", "random"}) {
        const std::string word = shapes::generate(shape, 3000001, 5);
        const std::size_t chunkSize = 4096;
        const Left serial = backwardOf(word, chunkSize);
        std::string text = word;
        struct Reports {
            std::string& text;
            std::size_t top;
            std::vector<std::size_t> positions;
        } reports{text, text.size(), {}};
        const pti::detail::Progress behind{text.size() - 10000, 10000,
                                           [](void* context, std::size_t position, const Word*) noexcept {
                                               auto& r = *static_cast<Reports*>(context);
                                               r.positions.push_back(position);
                                               if (position < r.top) {
                                                   std::fill(r.text.begin() + static_cast<std::ptrdiff_t>(position),
                                                             r.text.begin() + static_cast<std::ptrdiff_t>(r.top), '+');
                                                   r.top = position;
                                               }
                                           },
                                           &reports};
        ParallelBackward how{};
        const Left parallel = backwardOf(text, chunkSize, 4, &how, behind);
        EXPECT_EQ(how, ParallelBackward::threaded) << shape;
        // A report at least every 10,000 bytes and 2 T + 3 chunks, the most
        // that the stitch takes at once: those read ahead of it, and the one
        // it waited for.
        ASSERT_GE(reports.positions.size(), text.size() / (10000 + (2 * 4 + 3) * chunkSize)) << shape;
        EXPECT_TRUE(std::is_sorted(reports.positions.rbegin(), reports.positions.rend())) << shape;
        EXPECT_LT(reports.positions.back(), 10000u + chunkSize) << shape;
        EXPECT_TRUE(parallel == serial) << shape << ": " << firstDifference(parallel, serial);
    }
}

// Whether the `bytes` bytes at `at`, which start a page, are all resident.
bool resident(const void* at, std::size_t bytes)
{
    const auto small = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((bytes + small - 1) / small);
    if (::mincore(const_cast<void*>(at), bytes, in.data()) != 0)
        return false;
    return std::all_of(in.begin(), in.end(), [](unsigned char b) { return (b & 1) != 0; });
}

// Whether the system faults in pages on request: of two fresh pages, the
// one asked for, and not the other.
bool faultsInOnRequest()
{
    const auto small = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* const pages = ::mmap(nullptr, 2 * small, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return false;
    const bool faults = pti::detail::populateWords(static_cast<Word*>(pages), small / sizeof(Word)) &&
                        resident(pages, small) && !resident(static_cast<char*>(pages) + small, small);
    ::munmap(pages, 2 * small);
    return faults;
}

// The record's large pages that RecordAhead faults in, as the workers'
// fields move down from the last: [first, first + words) of each call, as
// word indices.
struct Populated {
    static inline Word* fields = nullptr;
    static inline std::vector<std::pair<std::size_t, std::size_t>> calls;
    static inline bool refuse = false;

    static bool populate(Word* first, std::size_t words) noexcept
    {
        calls.emplace_back(static_cast<std::size_t>(first - fields), words);
        return !refuse;
    }
};

TEST(RecordAhead, FaultsInEachPageBelowTheWorkersOnceAndOneAhead)
{
    using pti::detail::RecordAhead;
    constexpr std::size_t page = RecordAhead::pageWords;
    constexpr std::size_t perPage = page * pti::detail::fieldsPerWord; // operands whose fields fill a page
    // Five pages and a part of a sixth, large-page aligned.
    constexpr std::size_t words = 5 * page + 100;
    auto* const fields = static_cast<Word*>(std::aligned_alloc(pti::detail::largePage, 6 * page * sizeof(Word)));
    ASSERT_NE(fields, nullptr);
    Populated::fields = fields;
    Populated::calls.clear();
    Populated::refuse = false;
    {
        RecordAhead ahead(fields, words, Populated::populate);
        // The workers' fields in the last page: the page below it, and no other.
        ahead.below(words * pti::detail::fieldsPerWord - 1);
        ahead.below(5 * perPage + 7);
        ahead.below(5 * perPage);
        EXPECT_EQ(Populated::calls, (std::vector<std::pair<std::size_t, std::size_t>>{{4 * page, page}}));
        // Down through each page: the one below it, each once, the last at 0.
        for (std::size_t operand = 5 * perPage; operand-- > 0;)
            if (operand % (perPage / 4) == 0)
                ahead.below(operand);
        EXPECT_EQ(Populated::calls,
                  (std::vector<std::pair<std::size_t, std::size_t>>{
                      {4 * page, page}, {3 * page, page}, {2 * page, page}, {page, page}, {0, page}}));
    }
    // A system that refuses: no call after the first.
    Populated::calls.clear();
    Populated::refuse = true;
    {
        RecordAhead ahead(fields, words, Populated::populate);
        ahead.below(5 * perPage);
        ahead.below(2 * perPage);
        ahead.below(0);
        EXPECT_EQ(Populated::calls.size(), 1u);
    }
    // Fields that do not start a large page, or take fewer than two: none.
    Populated::calls.clear();
    Populated::refuse = false;
    {
        RecordAhead offPage(fields + 1, words - 1, Populated::populate);
        offPage.below(0);
        RecordAhead small(fields, 2 * page - 1, Populated::populate);
        small.below(0);
        EXPECT_TRUE(Populated::calls.empty());
    }
    std::free(fields);
}

// Beside a serial pass, a thread of its own faults in every page below the
// last: the pass waits here until they are all resident.
TEST(RecordAhead, FaultsInTheRecordBesideASerialPass)
{
    using pti::detail::RecordAhead;
    constexpr std::size_t page = RecordAhead::pageWords;
    constexpr std::size_t words = 4 * page + 10;
    auto* const fields = static_cast<Word*>(std::aligned_alloc(pti::detail::largePage, 5 * page * sizeof(Word)));
    ASSERT_NE(fields, nullptr);
    if (!faultsInOnRequest()) {
        std::free(fields);
        GTEST_SKIP() << "the system does not fault in pages on request";
    }
    bool all = false;
    EXPECT_TRUE(pti::detail::readWithRecordAhead(fields, words, [&] {
        for (int wait = 0; wait < 10000 && !(all = resident(fields, 4 * page * sizeof(Word))); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }));
    EXPECT_TRUE(all);
    EXPECT_FALSE(pti::detail::readWithRecordAhead(fields, words, [] { return false; }));
    std::free(fields);
}

// The flags that /proc/self/smaps gives the mapping that holds `at` ("hg"
// for large pages asked for, "nh" for none), or "" where it tells none.
std::string mappingFlags(const void* at)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t first = 0;
        std::uintptr_t last = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (line.find(':') > line.find(' ') && fields >> std::hex >> first >> dash >> last && dash == '-')
            inside = first <= address && address < last;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8) + " ";
    }
    return "";
}

// The record asks for large pages and faults in its last, which the
// backward pass fills first; where that one came more slowly than small
// pages would have, the rest take small pages.
TEST(RecordPages, SmallBelowTheLastWhereTheLastCameSlowly)
{
    constexpr std::size_t page = pti::detail::largePage;
    constexpr std::size_t whole = 3 * page;
    const std::size_t small = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    {
        void* const probe = ::mmap(nullptr, small, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(probe, MAP_FAILED);
        const bool advised =
            ::madvise(probe, small, MADV_HUGEPAGE) == 0 && mappingFlags(probe).find(" hg ") != std::string::npos;
        ::munmap(probe, small);
        if (!advised || !faultsInOnRequest())
            GTEST_SKIP()
                << "the system takes no large pages, or faults in none on request, or tells no mapping's flags";
    }
    for (const bool slow : {true, false}) {
        // Fresh pages, which no earlier test has made resident.
        void* const mapping = ::mmap(nullptr, whole + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapping, MAP_FAILED);
        auto* const words =
            reinterpret_cast<Word*>((reinterpret_cast<std::uintptr_t>(mapping) + page - 1) & ~(page - 1));
        const auto* const bytes = reinterpret_cast<const char*>(words);
        pti::detail::askForLargePages(words, whole, slow ? std::chrono::nanoseconds(0) : std::chrono::hours(1));
        EXPECT_TRUE(resident(bytes + whole - page, page)) << slow;
        EXPECT_FALSE(resident(bytes + whole - page - small, small)) << slow;
        EXPECT_FALSE(resident(bytes, small)) << slow;
        EXPECT_NE(mappingFlags(bytes + whole - page).find(" hg "), std::string::npos) << slow;
        const std::string below = mappingFlags(bytes + whole - page - 1);
        EXPECT_NE(below.find(slow ? " nh " : " hg "), std::string::npos) << slow << ": " << below;
        EXPECT_EQ(mappingFlags(bytes), below) << slow;
        ::munmap(mapping, whole + page);
    }
    // The record's field words take them so: their last page is faulted in,
    // and asks for large pages.
    constexpr std::size_t pageWords = page / sizeof(Word);
    const auto fields = pti::detail::fieldWords(2 * pageWords + 1);
    EXPECT_TRUE(resident(fields.get() + 2 * pageWords, page));
    EXPECT_NE(mappingFlags(fields.get() + 2 * pageWords).find(" hg "), std::string::npos);
}

} // namespace
