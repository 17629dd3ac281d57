#pragma once

// What the backward pass leaves for the forward pass, in bits: the operator
// codes, the fields of the record and the entries of the level window.
//
// The conversion's headers keep everything in an unnamed namespace, so that
// the one translation unit that runs it calls its functions directly and
// reads its tables without the GOT; their functions are `inline`, so that a
// unit that uses only some of them (a test) gets no warning for the rest.

#include "bits.hpp"

#include <cstddef>

namespace pti::detail {
namespace {

// An operator in two bits, cheap to find sixteen bytes at a time: bit 0 is bit
// 0 xor bit 1 of the byte, bit 1 its bit 2. '+' 0, '*' 1, '/' 2, '-' 3.
constexpr unsigned codeBits = 2;
constexpr char symbolOf[] = "+*/-";

constexpr unsigned operatorCode(char op) noexcept
{
    const auto c = static_cast<unsigned char>(op);
    return ((c ^ (c >> 1)) & 1) | ((c >> 1) & 2);
}

static_assert(symbolOf[operatorCode('+')] == '+' && symbolOf[operatorCode('*')] == '*' &&
              symbolOf[operatorCode('/')] == '/' && symbolOf[operatorCode('-')] == '-');

// A field, five bits for each operand but the first of the result: bits 0-1
// the code of the operator symbol written before it, bits 2-4 the count of
// "(" between that symbol and the operand, up to 6. A count of 7 or more is
// a long count: the field holds 7, and the count less 7 goes to the long
// counts (Record::longCounts).
constexpr unsigned countBits = 3;
constexpr unsigned fieldBits = codeBits + countBits;
constexpr Word fieldMask = (Word{1} << fieldBits) - 1;
constexpr unsigned countStep = 1u << codeBits; // a count of 1 in a field or an entry
constexpr unsigned longCount = (1u << countBits) - 1;
constexpr unsigned firstLongField = longCount * countStep; // fields and entries from here on have a long count

// Twelve fields to a 64-bit word, operand j's at bit 5 (j % 12) of field word j / 12;
// bits 60 to 63 are unused.
constexpr unsigned fieldsPerWord = 64 / fieldBits;

constexpr unsigned codeOf(unsigned fieldOrEntry) noexcept
{
    return fieldOrEntry & (countStep - 1);
}

// The count of a field, or of an entry without its carry.
constexpr unsigned countOf(unsigned fieldOrEntry) noexcept
{
    return fieldOrEntry >> codeBits;
}

constexpr unsigned fieldOf(unsigned code, unsigned count) noexcept
{
    return count * countStep + code;
}

constexpr Word fieldAt(const Word* fields, std::size_t operand) noexcept
{
    return fields[operand / fieldsPerWord] >> fieldBits * (operand % fieldsPerWord) & fieldMask;
}

// The lowest count bit of every field of a field word.
constexpr Word lowestCountBits = [] {
    Word bits = 0;
    for (unsigned i = 0; i < fieldsPerWord; ++i)
        bits |= Word{countStep} << fieldBits * i;
    return bits;
}();

// True when one of the fields in `fields` has a long count, its count bits all set.
constexpr bool anyLongCount(Word fields) noexcept
{
    static_assert(countBits == 3);
    return (fields & fields >> 1 & fields >> 2 & lowestCountBits) != 0;
}

// The sum of the twelve values in `lanes`, one in the low three bits of
// each field's five: pairs of them added into six lanes of ten bits, whose
// sums then fit their lanes, so that one multiplication adds them all into
// the top one. No popcount, which is a call where the target has none.
constexpr std::size_t sumOfLanes(Word lanes) noexcept
{
    constexpr Word evenLanes = [] {
        Word bits = 0;
        for (unsigned i = 0; i < fieldsPerWord; i += 2)
            bits |= fieldMask << fieldBits * i;
        return bits;
    }();
    constexpr Word ones = [] {
        Word bits = 0;
        for (unsigned i = 0; i < fieldsPerWord; i += 2)
            bits |= Word{1} << fieldBits * i;
        return bits;
    }();
    const Word pairs = (lanes & evenLanes) + (lanes >> fieldBits & evenLanes);
    return static_cast<std::size_t>(pairs * ones >> fieldBits * (fieldsPerWord - 2) & 0x3ff); // above: later lanes
}

// The sum of the counts of the fields in `fields`, a long count taken as 7.
constexpr std::size_t countsIn(Word fields) noexcept
{
    static_assert(countBits == 3 && fieldsPerWord == 12);
    return sumOfLanes(fields >> codeBits & (lowestCountBits >> codeBits) * longCount);
}

// How many of the fields in `fields` have a long count.
constexpr std::size_t longCountsIn(Word fields) noexcept
{
    return sumOfLanes((fields & fields >> 1 & fields >> 2 & lowestCountBits) >> codeBits);
}

// An entry of the level window, a byte: like a field, the count of "(" times
// 4 plus a code, but counting up to 63. Past 63 the entry is set back to 32,
// and each 32 taken off it is carried on the side, for the level (see
// addToCount).
constexpr unsigned maxEntryCount = 255 / countStep;
constexpr unsigned carryStep = (maxEntryCount + 1) / 2;
constexpr unsigned char carriedBit = carryStep * countStep; // bit 7: set by every carry

static_assert(fieldBits == 5 && fieldsPerWord == 12 && fieldsPerWord * fieldBits <= 64);
static_assert(fieldOf(3, longCount) == fieldMask && firstLongField == 28);
static_assert(maxEntryCount == 63 && carryStep == 32 && carriedBit == 128);
static_assert(countsIn(Word{fieldOf(3, 5)} | Word{fieldOf(0, longCount)} << fieldBits * (fieldsPerWord - 1)) == 12);
static_assert(countsIn(~Word{0}) == 7 * fieldsPerWord && longCountsIn(~Word{0}) == fieldsPerWord);
static_assert(longCountsIn(Word{fieldOf(3, 6)} | Word{fieldOf(1, longCount)} << fieldBits * 5) == 1);
static_assert(anyLongCount(Word{fieldOf(0, longCount)} << fieldBits * (fieldsPerWord - 1)));
static_assert(!anyLongCount([] {
    Word fields = 0; // every field at the largest count that is not long
    for (unsigned i = 0; i < fieldsPerWord; ++i)
        fields |= Word{fieldOf(3, longCount - 1)} << fieldBits * i;
    return fields;
}()));

// What the backward pass leaves for the forward pass.
struct Record {
    Word* fields;                 // the field of operand j at bit 5 (j % 12) of field word j / 12
    UnaryStack longCounts;        // the long counts, less 7, the first in text order on top
    std::size_t start = 0;        // the position of the result's first operand
    std::size_t startOperand = 0; // its index among the operands
    std::size_t startOpening = 0; // its count of "("
    std::size_t operands = 0;     // of the text, which the fields are for
    bool changed = false;         // set by a forward pass that found the text changed since
};

} // namespace
} // namespace pti::detail
