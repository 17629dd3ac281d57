#pragma once

// The spill: the lowest levels of the window taken out, packed, to the front
// of the record's fields, and brought back when the pass comes down again.

#include "bits.hpp"
#include "block.hpp"
#include "level_window.hpp"
#include "record.hpp"

#include <cstddef>
#include <cstring>

namespace pti::detail {
namespace {

// The spilled levels are packed sixteen entries to ten bytes.
constexpr std::size_t packGroup = 16;
constexpr std::size_t packedGroupBytes = packGroup * fieldBits / 8;
static_assert(packGroup * fieldBits % 8 == 0 && spillSize % packGroup == 0);

constexpr std::size_t packedBytes(std::size_t levels) noexcept
{
    return levels / packGroup * packedGroupBytes;
}

// Takes the lowest levels of the window out, to the front of the fields, and
// moves the entries from `live` up in their place; returns where the entry
// at `at` has gone. Null when they do not fit below the field word `fieldWord`.
//
// Where every operator meets its two operands, each level below the one at
// hand is left by an operand still to be read, whose field is still to be
// written, so that the packed entries stay below the field words stored so far. A
// word short of operands breaks that; this checks that the entries fit, and
// unspillLevels that the fields stored since have not reached them.
[[gnu::noinline]] inline unsigned char* spillLevels(unsigned char* at, unsigned char* live, std::size_t fieldWord,
                                                    LevelWindow& w) noexcept
{
    const std::size_t first = packedBytes(w.spilled);
    if (first + packedBytes(spillSize) + 16 > sizeof(Word) * fieldWord) // packEntries stores 16 bytes
        return nullptr;
    unsigned char* const packed = reinterpret_cast<unsigned char*>(w.record.fields) + first;
    unsigned char* const low = w.entries + windowSize - spillSize;
    for (std::size_t group = 0; group < spillSize / packGroup; ++group) {
        unsigned char* const entries = low + packGroup * group;
        if (anyLongEntry<packGroup>(entries)) [[unlikely]] {
            for (unsigned i = 0; i < packGroup; ++i) {
                if (entries[i] >= firstLongField) {
                    // Room for the long counts of the operators counted before the pass.
                    if (!w.spilledLongCounts.hasRoomFor(countOf(entries[i]) - longCount))
                        return nullptr;
                    w.spilledLongCounts.push(countOf(entries[i]) - longCount);
                    entries[i] = static_cast<unsigned char>(fieldOf(codeOf(entries[i]), longCount));
                }
            }
        }
        block::packEntries(entries, packed + packedGroupBytes * group);
    }
    std::memmove(live + spillSize, live, static_cast<std::size_t>(low - live));
    w.origin += spillSize;
    w.spilled += spillSize;
    return at + spillSize;
}

// Unspills the levels spilled last: brings them back into the window, below the entries
// from 16 above `at`, which move down; returns where the entry at `at` has
// gone. Null when the fields stored so far, from the field word after `fieldWord` up,
// have reached the packed levels: then fewer operands are left to be read
// than levels to come down, which only a word with an operator short of
// operands can bring about, and the packed levels are no longer whole.
[[gnu::noinline]] inline unsigned char* unspillLevels(unsigned char* at, std::size_t fieldWord, LevelWindow& w) noexcept
{
    // A block with operands comes next, so `fieldWord` holds an operand still
    // to be read, and the fields stored so far start at fieldWord + 1.
    if (packedBytes(w.spilled) > sizeof(Word) * (fieldWord + 1))
        return nullptr;
    std::memmove(at - 16 - spillSize, at - 16, static_cast<std::size_t>(w.entries + windowSize - (at - 16)));
    at -= spillSize;
    w.origin -= spillSize;
    w.spilled -= spillSize;
    const unsigned char* const packed =
        reinterpret_cast<const unsigned char*>(w.record.fields) + packedBytes(w.spilled);
    unsigned char* const low = w.entries + windowSize - spillSize;
    for (std::size_t group = spillSize / packGroup; group-- > 0;) { // the last pushed counts first
        unsigned char* const entries = low + packGroup * group;
        block::unpackEntries(packed + packedGroupBytes * group, entries);
        if (anyLongEntry<packGroup>(entries)) [[unlikely]] {
            for (unsigned i = packGroup; i-- > 0;)
                if (entries[i] >= firstLongField)
                    entries[i] = static_cast<unsigned char>(
                        fieldOf(codeOf(entries[i]), static_cast<unsigned>(longCount + w.spilledLongCounts.pop())));
        }
    }
    return at;
}

} // namespace
} // namespace pti::detail
