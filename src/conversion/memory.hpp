#pragma once

// The memory of a conversion besides the text and the piece: the record
// (record.hpp) and the backward pass's workspace, allocated together for the
// size of the word.

#include "bits.hpp"
#include "record.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <time.h>
#endif

namespace pti::detail {
namespace {

// What the entry of `level` has carried out, in steps of 32.
struct Carry {
    std::size_t level;
    std::size_t count;
};

// The memory of the backward pass besides the record.
struct Workspace {
    Carry* carries;               // one for each level whose entry carries
    std::size_t carryRoom;        // the elements that `carries` has room for
    UnaryStack spilledLongCounts; // the long counts, less 7, of the levels taken out
};

using ZeroedWords = std::unique_ptr<Word, decltype(&std::free)>;

// `count` words of 0 bits, or std::bad_alloc. Zeroed by calloc, whose large
// blocks are fresh pages: only the part that is written becomes resident.
inline ZeroedWords zeroedWords(std::size_t count)
{
    ZeroedWords words(static_cast<Word*>(std::calloc(count, sizeof(Word))), &std::free);
    if (!words)
        throw std::bad_alloc();
    return words;
}

// Memory is had in 2 MiB pages, where the system gives them, from this size on.
constexpr std::size_t largePage = std::size_t{2} << 20;

using FieldWords = std::unique_ptr<Word, decltype(&std::free)>;

// The field words of the record of `operands` operands: one more than
// their fields fill, which the forward pass may load past the last.
constexpr std::size_t recordWords(std::size_t operands) noexcept
{
    return operands / fieldsPerWord + 1;
}

// Faults in `words` words from `first`, which starts a page, as writes to
// them would, writing nothing; false where the system does not.
inline bool populateWords(Word* first, std::size_t words) noexcept
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    return ::madvise(first, words * sizeof(Word), MADV_POPULATE_WRITE) == 0;
#else
    static_cast<void>(first);
    static_cast<void>(words);
    return false;
#endif
}

// A large page that takes longer than this to fault in costs more than the
// 512 small pages it stands for, which take about 1.3 ms on the machine of
// the README's figures. A fresh large page takes about 0.1 ms as a rule,
// but 6-10 ms on a virtual machine whose host has taken back the memory
// that the system reported free (as it does with pages freed a few seconds
// before), and gives it again a small page at a time. Small pages come from
// memory the host has left, at their usual cost.
constexpr std::chrono::microseconds slowLargePage{2000};

#if defined(__linux__)
// The CPU time of the calling thread. It holds the time that a fault takes,
// but not the time that the thread waits for a CPU meanwhile, which a busy
// machine would add to a fast one.
inline std::chrono::nanoseconds threadTime() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
#endif

// The `whole` bytes at `words`, two large pages or more from the start of
// one, in large pages where the system gives them fast. It faults in the
// last, which the backward pass fills first, and times it: where it came
// slowly, the rest take small pages.
inline void askForLargePages(Word* words, std::size_t whole, std::chrono::nanoseconds slow = slowLargePage) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (::madvise(words, whole, MADV_HUGEPAGE) != 0)
        return;
    const auto start = threadTime();
    if (populateWords(words + (whole - largePage) / sizeof(Word), largePage / sizeof(Word)) &&
        threadTime() - start > slow)
        ::madvise(words, whole - largePage, MADV_NOHUGEPAGE);
#else
    static_cast<void>(words);
    static_cast<void>(whole);
    static_cast<void>(slow);
#endif
}

// `count` field words, not zeroed. Where they take two large pages or more
// they start at one, and ask for large pages where these come fast
// (askForLargePages), unless `largePages` is false: the backward pass fills
// them from the last down, with a fault for each 2 MiB instead of each
// 4 KiB.
inline FieldWords fieldWords(std::size_t count, bool largePages = true)
{
    if (count > SIZE_MAX / sizeof(Word) - largePage)
        throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(Word);
    FieldWords words(nullptr, &std::free);
    if (bytes < 2 * largePage) {
        words.reset(static_cast<Word*>(std::malloc(bytes)));
    } else {
        const std::size_t whole = (bytes + largePage - 1) & ~(largePage - 1);
        words.reset(static_cast<Word*>(std::aligned_alloc(largePage, whole)));
        if (words && largePages)
            askForLargePages(words.get(), whole);
    }
    if (!words)
        throw std::bad_alloc();
    return words;
}

// The memory for the record of a word and the backward pass's workspace.
struct BackwardMemory {
    std::size_t operands;
    FieldWords fields;
    std::size_t longCountWords;
    ZeroedWords longCounts;
    std::size_t carryRoom;
    std::unique_ptr<Carry[]> carries;
    std::size_t spilledLongCountWords;
    ZeroedWords spilledLongCounts;

    // With `fieldsStored` false, for a pass that stores no fields (it writes
    // the result from its end, placed_backward.hpp), the fields take small
    // pages: the front of them holds the levels the pass spills, if any.
    BackwardMemory(std::size_t operandCount, std::size_t operators, bool fieldsStored = true)
        : operands(operandCount), fields(fieldWords(recordWords(operandCount), fieldsStored)),
          longCountWords(wordsForBits(operators)), longCounts(zeroedWords(longCountWords)),
          // Level 1's carry is there from the start, and each other stands
          // for 64 operators or more of its own. Each spilled long count takes
          // at most a bit per operator of its own, but level 1's at most 26
          // bits more.
          carryRoom(operators / 64 + 1), carries(new Carry[carryRoom]),
          spilledLongCountWords(wordsForBits(operators + 128)), spilledLongCounts(zeroedWords(spilledLongCountWords))
    {
        // The forward pass starts by loading the field word of the field
        // after the first operand's; when that operand is the last one and ends
        // a full field word, this is one the backward pass never stores, with no
        // field used.
        fields.get()[operands / fieldsPerWord] = 0;
    }

    Record record() noexcept
    {
        Record record{fields.get(), unaryStackIn(longCounts.get(), longCountWords)};
        record.operands = operands;
        return record;
    }

    Workspace workspace() noexcept
    {
        return {carries.get(), carryRoom, unaryStackIn(spilledLongCounts.get(), spilledLongCountWords)};
    }
};

} // namespace
} // namespace pti::detail
