#pragma once

// The forward pass: writes the result from the text and the record, in
// pieces. In the result the operands keep their order and each operator's ")"
// stands where the operator stood; before each operand but the first go the
// symbol and the "(" that its field gives.

#include "bits.hpp"
#include "block.hpp"
#include "progress.hpp"
#include "record.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace pti::detail {
namespace {

// std::memcpy of a few bytes into the piece buffer, but never through the
// checking wrapper that _FORTIFY_SOURCE puts around it: the wrapper can check
// nothing here, since the size of the buffer behind a computed address is
// unknown to the compiler, and it costs the writers' loops some 13% more
// instructions on a left chain.
inline void copyBytes(char* to, const void* from, std::size_t size) noexcept
{
#if defined(__GNUC__)
    __builtin_memcpy(to, from, size);
#else
    std::memcpy(to, from, size);
#endif
}

// Per field: the bytes that go before the operand, the symbol and up to six
// "(", and in the top byte their number; 16 there for a field with a long
// count, which writeLongOperand takes, never writing the insertion.
constexpr std::array<Word, 32> insertions = [] {
    std::array<Word, 32> table{};
    for (unsigned field = 0; field < 32; ++field) {
        const unsigned opening = std::min(countOf(field), longCount - 1);
        Word entry = static_cast<unsigned char>(symbolOf[codeOf(field)]);
        for (unsigned i = 1; i <= opening; ++i)
            entry |= Word{'('} << (8 * i);
        table[field] = entry | Word{countOf(field) == longCount ? 16 : 1 + opening} << 56;
    }
    return table;
}();

// The number of bytes that the insertion of `entry` writes.
constexpr std::size_t insertionSize(Word entry) noexcept
{
    return entry >> 56;
}

// The piece buffer has this much room past the piece, which the fast path of
// a block of 64 bytes of text may fill from just below the piece's end: a run
// of up to 15 ")" carried from before the block, up to 8 bytes per byte (an
// operand with the symbol and six "(" before it), and stores that reach 16
// bytes further.
constexpr std::size_t slack = 1024;
static_assert(15 + 64 * 8 + 16 <= slack);

// Hands every whole piece in [first, out) to `write` and moves the rest to
// the front. Returns the new end, or nullptr once `write` has refused a piece.
inline char* flush(char* out, char* first, std::size_t pieceSize, const std::function<bool(std::string_view)>& write)
{
    char* from = first;
    for (; static_cast<std::size_t>(out - from) >= pieceSize; from += pieceSize)
        if (!write(std::string_view(from, pieceSize)))
            return nullptr;
    return std::copy(from, out, first);
}

struct Pieces {
    char* first;
    char* full; // first + pieceSize
    std::size_t pieceSize;
    const std::function<bool(std::string_view)>& write;
};

// Writes `count` times `c` at `out`, in 64-byte stores, handing over whole
// pieces before them; leaves at most 64 bytes past `full`.
[[gnu::noinline]] inline char* fill(char* out, std::size_t count, char c, const Pieces& p)
{
    for (;;) {
        if (out >= p.full && (out = flush(out, p.first, p.pieceSize, p.write)) == nullptr)
            return nullptr;
        std::memset(out, c, 64);
        const std::size_t take = std::min<std::size_t>(count, 64);
        out += take;
        count -= take;
        if (count == 0)
            return out;
    }
}

// An operand after a long run of ")" or with a long count: written with the
// pieces handed over as they fill. Returns the new end, below `full`, or
// nullptr once `write` has refused a piece.
[[gnu::noinline]] inline char* writeLongOperand(char* out, std::size_t run, unsigned field, char operand,
                                                const Pieces& p, UnaryStack& longCounts)
{
    std::size_t opening = countOf(field);
    if (opening == longCount)
        opening += longCounts.pop();
    if ((out = fill(out, run, ')', p)) == nullptr)
        return nullptr;
    *out++ = symbolOf[codeOf(field)];
    if ((out = fill(out, opening, '(', p)) == nullptr)
        return nullptr;
    *out++ = operand;
    return out >= p.full ? flush(out, p.first, p.pieceSize, p.write) : out;
}

// Where the forward pass stands: the end of what it has written, the byte
// after the operand written last, and the fields of the operands to come, the
// rest of a field word (`left` of them) and the field words after it; and the field of an
// operand for writeLongOperand.
struct ForwardCursor {
    char* out;
    const char* afterOperand;
    Word pending;
    unsigned left;
    const Word* fieldWord;
    unsigned field = 0;
};

// Copies of a cursor, member by member: a copy of the whole struct goes
// through vector registers, which must then wait for the member stores
// before it to reach the cache.
[[gnu::always_inline]] inline ForwardCursor load(const ForwardCursor& c) noexcept
{
    return {c.out, c.afterOperand, c.pending, c.left, c.fieldWord, c.field};
}

[[gnu::always_inline]] inline void store(const ForwardCursor& from, ForwardCursor& to) noexcept
{
    to.out = from.out;
    to.afterOperand = from.afterOperand;
    to.pending = from.pending;
    to.left = from.left;
    to.fieldWord = from.fieldWord;
    to.field = from.field;
}

// The field of the next operand, taken out of `c`. Inlined, so that the fast
// path below calls nothing.
[[gnu::always_inline]] inline Word takeField(ForwardCursor& c) noexcept
{
    if (c.left == 0) {
        c.pending = *++c.fieldWord;
        c.left = fieldsPerWord;
    }
    const Word field = c.pending & fieldMask;
    c.pending >>= fieldBits;
    --c.left;
    return field;
}

// The operands of the block at `blockText`, the set bits of `operandBits`, one by
// one while each is short: at most 15 ")" before it and no long count.
// Returns the bits of the operands left, the lowest one for
// writeLongOperand, its field taken, or 0. Nothing it calls keeps its state
// out of registers.
[[gnu::noinline]] inline Word writeShortOperands(Word operandBits, const char* blockText,
                                                 ForwardCursor& cursor) noexcept
{
    ForwardCursor c = load(cursor);
    for (; operandBits != 0; operandBits &= operandBits - 1) {
        const char* const at = blockText + trailingZeros(operandBits);
        // The ")" of the operators since the last operand.
        const auto run = static_cast<std::size_t>(at - c.afterOperand);
        const auto field = static_cast<unsigned>(takeField(c));
        const Word entry = insertions[field];
        if ((run | insertionSize(entry)) >= 16) [[unlikely]] {
            c.field = field;
            break;
        }
        c.afterOperand = at + 1;
        block::fill16(c.out, ')');
        c.out += run;
        if constexpr (std::endian::native == std::endian::little) {
            copyBytes(c.out, &entry, 8);
        } else {
            for (unsigned i = 0; i < 8; ++i)
                c.out[i] = static_cast<char>(entry >> (8 * i));
        }
        c.out += insertionSize(entry);
        *c.out++ = *at;
    }
    store(c, cursor);
    return operandBits;
}

// The same table for the fields below 28, laid out for
// writeBlockOfShortRuns: the bytes in the order they are stored, and their
// number apart, which saves a shift per operand (2% of the instructions on a
// chain).
struct InsertionBytes {
    std::array<std::array<char, 8>, firstLongField> bytes;
    std::array<std::size_t, firstLongField> sizes;
};

constexpr InsertionBytes insertionBytes = [] {
    InsertionBytes table{};
    for (unsigned field = 0; field < firstLongField; ++field) {
        for (unsigned i = 0; i < 8; ++i)
            table.bytes[field][i] = static_cast<char>(insertions[field] >> (8 * i));
        table.sizes[field] = insertionSize(insertions[field]);
    }
    return table;
}();

// True when no 16 bytes in a row of a block are operators, `operandBits`
// giving its operands.
inline bool noLongRun(Word operandBits) noexcept
{
    Word runs = ~operandBits; // bit i: an operator at i, then at i + 1, ..., i + 15
    runs &= runs >> 1;
    runs &= runs >> 2;
    runs &= runs >> 4;
    runs &= runs >> 8;
    return runs == 0;
}

// The operands of the block at `blockText`, the set bits of `operandBits`, none of
// them after more than 15 operators and none with a long count until a field
// word that has one: then it returns the bits of the operands left, or 0
// once it has written them all. `closed` holds the block's bytes as
// block::closeOperators gives them.
//
// Each text byte from an operand on goes to the result at a fixed distance,
// which grows by the bytes inserted before each operand: so each operand
// stores its insertion, then the 16 closed bytes from itself on, which hold
// its run of ")" and are overwritten from the next operand on.
[[gnu::noinline]] inline Word writeBlockOfShortRuns(Word operandBits, const char* blockText, const char* closed,
                                                    ForwardCursor& cursor) noexcept
{
    ForwardCursor c = load(cursor);
    auto last = static_cast<std::ptrdiff_t>(c.afterOperand - blockText) - 1; // of the operand written last
    // Where the result's byte for block[i] goes, less i; an address held as a
    // number, as it may lie before the piece.
    std::uintptr_t out = reinterpret_cast<std::uintptr_t>(c.out) - static_cast<std::uintptr_t>(last + 1);
    block::fill16(c.out, ')'); // the run before the first operand, which came the other way
    const Word all = operandBits;
    // The fields left in the field word at hand, and above them a 1 bit where
    // they end: 1 alone once none is left. One test per operand, where a count
    // of the fields left takes two and a decrement.
    constexpr unsigned wordBits = fieldBits * fieldsPerWord;
    const Word end = Word{1} << fieldBits * c.left;
    Word pending = (c.pending & (end - 1)) | end;
    for (; operandBits != 0; operandBits &= operandBits - 1) {
        if (pending == 1) {
            if (anyLongCount(c.fieldWord[1]))
                break;
            pending = (*++c.fieldWord & lowBits(wordBits)) | Word{1} << wordBits;
        }
        const auto index = static_cast<std::ptrdiff_t>(trailingZeros(operandBits));
        const auto field = static_cast<std::size_t>(pending & fieldMask);
        pending >>= fieldBits;
        copyBytes(reinterpret_cast<char*>(out + static_cast<std::uintptr_t>(index)), insertionBytes.bytes[field].data(),
                  8);
        out += insertionBytes.sizes[field];
        copyBytes(reinterpret_cast<char*>(out + static_cast<std::uintptr_t>(index)), closed + index, 16);
    }
    // The operand written last, found once here rather than kept per operand.
    if (const Word written = all ^ operandBits; written != 0)
        last = 63 - std::countl_zero(written);
    c.pending = pending;
    c.left = static_cast<unsigned>(63 - std::countl_zero(pending)) / fieldBits;
    c.afterOperand = blockText + last + 1;
    c.out = reinterpret_cast<char*>(out + static_cast<std::uintptr_t>(last + 1));
    store(c, cursor);
    return operandBits;
}

// The block of `text` at `base` as block::closeOperators gives it: its 80
// bytes to `closed`, and the operand bits of its first 64. A block near the
// end is read from a copy padded past the text, and the operand bits leave
// the padding out.
[[gnu::always_inline]] inline Word closeBlock(std::string_view text, std::size_t base, char* closed) noexcept
{
    const std::size_t n = text.size();
    if (n - base >= 80)
        return block::closeOperators(text.data() + base, closed);
    char last[80];
    copyPadded(text, static_cast<std::ptrdiff_t>(base), 80, last);
    return block::closeOperators(last, closed) & lowBits(std::min<std::size_t>(n - base, 64));
}

// Where the forward pass starts on the operand with field `j`, writing at
// `out`, after the operand that ends at `afterOperand`.
inline ForwardCursor cursorAt(const Record& record, std::size_t j, char* out, const char* afterOperand) noexcept
{
    return {.out = out,
            .afterOperand = afterOperand,
            .pending = record.fields[j / fieldsPerWord] >> fieldBits * (j % fieldsPerWord),
            .left = static_cast<unsigned>(fieldsPerWord - j % fieldsPerWord),
            .fieldWord = record.fields + j / fieldsPerWord};
}

// The index of the field that the cursor takes next.
inline std::size_t nextField(const Record& record, const ForwardCursor& cursor) noexcept
{
    return static_cast<std::size_t>(cursor.fieldWord - record.fields) * fieldsPerWord + fieldsPerWord - cursor.left;
}

// Writes the operands of the text from position `begin` to `end`, `end` a
// multiple of 64 or the text's end, each after its run of ")". False once
// `write` has refused a piece, and with `record.changed` set when the text
// holds more operands than the record has fields for, which it never reads
// past. Reports its progress to `ahead`.
[[gnu::always_inline]] inline bool writeBlocks(std::string_view text, std::size_t begin, std::size_t end,
                                               Record& record, ForwardCursor& cursor, const Pieces& p, Progress& ahead)
{
    const char* const text0 = text.data();
    const Word* const lastFieldWord = record.fields + (record.operands - 1) / fieldsPerWord;
    for (std::size_t base = begin & ~std::size_t{63}; base < end; base += 64) {
        if (base >= ahead.next) [[unlikely]] {
            ahead.report(ahead.context, base, cursor.fieldWord);
            ahead.next = base + ahead.step;
        }
        // Below `full` here, a block's fast path stays within the slack.
        if (cursor.out >= p.full && (cursor.out = flush(cursor.out, p.first, p.pieceSize, p.write)) == nullptr)
            [[unlikely]]
            return false;
        alignas(16) char closed[80];
        Word operandBits = closeBlock(text, base, closed);
        if (base < begin)
            operandBits &= ~lowBits(begin - base);
        if (operandBits == 0)
            continue; // its ")" go before the next operand, or after the last
        if (cursor.fieldWord + 6 >= lastFieldWord) [[unlikely]] {
            // The fields left, from the next one on, for the block's operands.
            if (static_cast<std::size_t>(std::popcount(operandBits)) > record.operands - nextField(record, cursor)) {
                record.changed = true;
                return false;
            }
        }
        const bool shortRuns = noLongRun(operandBits);
        if (shortRuns && !anyLongCount(cursor.pending) &&
            text0 + base + trailingZeros(operandBits) - cursor.afterOperand <= 15)
            operandBits = writeBlockOfShortRuns(operandBits, text0 + base, closed, cursor);
        while (operandBits != 0 && (operandBits = writeShortOperands(operandBits, text0 + base, cursor)) != 0) {
            const char* const at = text0 + base + trailingZeros(operandBits);
            const auto run = static_cast<std::size_t>(at - cursor.afterOperand);
            cursor.afterOperand = at + 1;
            if ((cursor.out = writeLongOperand(cursor.out, run, cursor.field, *at, p, record.longCounts)) == nullptr)
                return false;
            operandBits &= operandBits - 1;
            // The rest of the block on the fast writer again, once the field
            // word at hand has no long count left: each run in the block is
            // short, the one after the long operand too, and the piece's end
            // is ahead of the writer, which flushed.
            if (operandBits != 0 && shortRuns && !anyLongCount(cursor.pending))
                operandBits = writeBlockOfShortRuns(operandBits, text0 + base, closed, cursor);
        }
    }
    return true;
}

// The result's first operand with its "(", at the front of the pieces:
// returns where the next byte goes, or nullptr once `write` has refused a
// piece.
inline char* writeFirstOperand(std::string_view text, const Record& record, const Pieces& p)
{
    char* const out = fill(p.first, record.startOpening, '(', p);
    if (out != nullptr)
        *out = text[record.start];
    return out == nullptr ? nullptr : out + 1;
}

// Hands over what is left in the pieces; with `last`, after the ")" of the
// operators after the last operand. False once `write` has refused a piece.
inline bool finishPieces(std::string_view text, ForwardCursor& cursor, const Pieces& p, bool last)
{
    if (last &&
        (cursor.out = fill(cursor.out, static_cast<std::size_t>(text.data() + text.size() - cursor.afterOperand), ')',
                           p)) == nullptr)
        return false;
    cursor.out = flush(cursor.out, p.first, p.pieceSize, p.write);
    return cursor.out != nullptr &&
           (cursor.out == p.first ||
            p.write(std::string_view(p.first, static_cast<std::size_t>(cursor.out - p.first))));
}

// The forward pass: the result, from the text and the record. False once
// `write` has refused a piece, and with `record.changed` set when the text
// holds more operands from its first operand on than the record has fields
// for, which it never reads past, or fewer, found before the last piece.
// Reports its progress to `ahead`.
inline bool writeForward(std::string_view text, Record& record, const Pieces& p, Progress ahead = noForwardProgress)
{
    char* const out = writeFirstOperand(text, record, p);
    if (out == nullptr)
        return false;
    const std::size_t start = record.start;
    ForwardCursor cursor = cursorAt(record, record.startOperand + 1, out, text.data() + start + 1);
    if (!writeBlocks(text, start + 1, text.size(), record, cursor, p, ahead))
        return false;
    if (nextField(record, cursor) != record.operands) {
        record.changed = true; // fields left over: operands that the text has no longer
        return false;
    }
    return finishPieces(text, cursor, p, true);
}

} // namespace
} // namespace pti::detail
