#pragma once

// The level window of the backward pass: an entry per level, level M at
// origin - M, and the carries of the entries whose counts pass 63.

#include "bits.hpp"
#include "block.hpp"
#include "memory.hpp"
#include "progress.hpp"
#include "record.hpp"

#include <cstddef>
#include <cstdint>

namespace pti::detail {
namespace {

// The entries lie in a window, level M at origin - M, so that the entries
// that a run of operators sets, from its last operator (read first) to its
// first, are at consecutive bytes in text order, and one 16-byte store sets
// up to 16 of them. A deep word spills the lowest levels of the window, 2048
// at a time, to the front of the record's fields, and unspills them when it
// comes up again.
constexpr std::size_t windowSize = 4096;
constexpr std::size_t spillSize = 2048;

// What keepWindowRoom keeps around the entry at hand before each block:
// - above it, roomAbove bytes, of which a block and the next check need 86.
//   From where it starts, a block rises at most 70 levels: 69 in runs of up
//   to 15 (five operands, the last taking 15 operators of the block above),
//   or 15 past the last check of a long run, which checks the room itself,
//   and 55 more in the block's other 63 bytes. Its run stores reach at most
//   15 entries above the highest level it stands at, and the next block's
//   spill moves the entries from 16 above the entry at hand: 70 + 16. The 10
//   bytes more cost nothing (a spill comes at most 10 levels sooner) and
//   leave a margin for a change in the block's paths.
// - below it, the entry and 64 levels: a block takes at most 64 operands,
//   each at most one level down, and a run adds to the level just below the
//   one at hand, no lower than an operand would go. Level 1, at the bottom of
//   a window that has spilled nothing, needs none below: the pass stops there.
constexpr std::size_t roomAbove = 96;
constexpr std::size_t roomBelow = 65;

// The level window: an entry per level, what the entries have carried, and
// the levels taken out.
struct LevelWindow {
    unsigned char* entries;
    unsigned char* bottom; // past the entry of the lowest level the window holds
    std::uintptr_t origin; // the level of the entry at `at` is origin - at
    Carry* carries;        // a stack, the highest level on top
    std::size_t carryCount = 0;
    std::size_t carryRoom = 1;    // the elements that `carries` has room for
    std::size_t spilled = 0;      // the levels taken out, from 1 up, to the front of the record's fields
    UnaryStack spilledLongCounts; // their long counts
    Record& record;
    Progress behind = noBackwardProgress;
    // Set when a carry or a long count found no room in the memory had for
    // the operators counted before the pass: the text has more of them now,
    // and the pass is not read through.
    bool overrun = false;
};

inline std::size_t levelOf(const unsigned char* at, const LevelWindow& w) noexcept
{
    return w.origin - reinterpret_cast<std::uintptr_t>(at);
}

// Adds 32 to what the entry at `at` has carried.
[[gnu::noinline]] inline void addCarry(const unsigned char* at, LevelWindow& w) noexcept
{
    const std::size_t level = levelOf(at, w);
    if (w.carryCount > 0 && w.carries[w.carryCount - 1].level == level)
        w.carries[w.carryCount - 1].count += carryStep;
    else if (w.carryCount < w.carryRoom)
        w.carries[w.carryCount++] = {level, carryStep};
    else
        w.overrun = true;
}

// The entry at `at`, whose count went past 63 and wrapped: it is set back to
// 32 (with the carried bit), and the 32 above that are carried.
[[gnu::noinline]] inline void carryOut(unsigned char* at, LevelWindow& w) noexcept
{
    *at = static_cast<unsigned char>(*at | carriedBit);
    addCarry(at, w);
}

// Adds `count` (a count times 4) to the entry at `at`.
[[gnu::always_inline]] inline void addToCount(unsigned char* at, unsigned char count, LevelWindow& w) noexcept
{
    const unsigned sum = unsigned{*at} + count;
    *at = static_cast<unsigned char>(sum);
    if (sum > 255) [[unlikely]]
        carryOut(at, w);
}

// Adds up to 32 "(" to the entry at `at`.
inline void addManyToCount(unsigned char* at, unsigned count, LevelWindow& w) noexcept
{
    unsigned total = countOf(*at) + count;
    if (total > maxEntryCount) {
        total -= carryStep;
        addCarry(at, w);
    }
    *at = static_cast<unsigned char>(fieldOf(codeOf(*at), total));
}

// The count of "(" of the entry at `at`, with what it has carried, which is
// taken off the carries.
inline std::size_t takeOpeningCount(const unsigned char* at, LevelWindow& w) noexcept
{
    std::size_t opening = countOf(*at);
    if (w.carryCount > 0 && w.carries[w.carryCount - 1].level == levelOf(at, w))
        opening += w.carries[--w.carryCount].count;
    return opening;
}

// The field of an operand whose entry has a long count, which goes, less 7,
// to the record's long counts.
[[gnu::noinline]] inline Word longCountField(const unsigned char* at, LevelWindow& w) noexcept
{
    const std::size_t count = takeOpeningCount(at, w) - longCount;
    if (w.record.longCounts.hasRoomFor(count))
        w.record.longCounts.push(count);
    else
        w.overrun = true;
    return fieldOf(codeOf(*at), longCount);
}

// True when one of the `count` entries at `entries` has a long count.
template <unsigned count>
bool anyLongEntry(const unsigned char* entries) noexcept
{
    return block::anyAtLeast<count>(entries, firstLongField);
}

} // namespace
} // namespace pti::detail
