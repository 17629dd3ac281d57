#pragma once

// The backward pass: reads the word from its end to its first operand of the
// result, and leaves a field for each operand after that one (record.hpp),
// checking as it goes that every operator meets two operands.
//
// Read backward, each operator raises the level by one and each operand
// lowers it by one; the level of the last byte is 1. An operand at level L,
// with the byte before it at level L - 1, takes a "(" for each operator read
// at level L since the level was last below L, and the symbol of the operator
// read last at level L - 1. So the pass keeps, per level, an entry: that count
// and that code. The operand read at level 1 begins the result; what comes
// before it is left over.

#include "bits.hpp"
#include "block.hpp"
#include "level_window.hpp"
#include "memory.hpp"
#include "record.hpp"
#include "spill.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pti::detail {
namespace {

// block::runEntries for the 16 bytes of `text` from position x, any x.
[[gnu::noinline]] inline void runEntriesPadded(std::string_view text, std::ptrdiff_t x, unsigned char* entries) noexcept
{
    char padded[17];
    copyPadded(text, x - 1, 17, padded);
    block::runEntries(padded + 1, entries);
}

// The same, with no call where the 16 bytes and the one before lie in the text.
[[gnu::noinline]] inline void runEntriesAt(std::string_view text, std::ptrdiff_t x, unsigned char* entries) noexcept
{
    if (x >= 1 && x + 16 <= static_cast<std::ptrdiff_t>(text.size())) [[likely]]
        block::runEntries(text.data() + x, entries);
    else
        runEntriesPadded(text, x, entries);
}

// Reports to the caller that the pass reads no byte from `position` on
// again; returns the position of the next report.
[[gnu::noinline]] inline std::size_t reportBehind(std::size_t position, const Progress& behind) noexcept
{
    behind.report(behind.context, position, nullptr);
    return position > behind.step ? position - behind.step : 0;
}

// Takes a run of more than 15 operators before the operand at position `q`,
// the entry of the level of `q` at `at`, taking levels out as it goes up;
// returns the entry of the level after the run, or null as spillLevels.
[[gnu::noinline]] inline unsigned char* takeLongRun(unsigned char* at, std::string_view text, std::size_t q,
                                                    std::size_t run, std::size_t fieldWord, LevelWindow& w) noexcept
{
    addToCount(at + 1, countStep, w);
    // The run is read a second time, from its end down: reported again.
    std::size_t next = w.behind.report != nullptr && q > w.behind.step ? q - w.behind.step : 0;
    for (std::size_t j = 0; j < run; j += 16) {
        if (at - j < w.entries + roomAbove && (at = spillLevels(at, at - j - 16, fieldWord, w)) == nullptr)
            return nullptr;
        if (q - j < next) [[unlikely]]
            next = reportBehind(q - j, w.behind);
        // runEntriesAt, without its call where the bytes lie in the text.
        const auto x = static_cast<std::ptrdiff_t>(q - 16 - j);
        if (x >= 1 && x + 16 <= static_cast<std::ptrdiff_t>(text.size())) [[likely]]
            block::runEntries(text.data() + x, at - 15 - j);
        else
            runEntriesPadded(text, x, at - 15 - j);
    }
    return at + 1 - run;
}

// The fields of the operands read so far, stored from the last field word down.
//
// The block loop writes through it, or through the writer of the result
// from its end (placed_backward.hpp), which takes the same calls: for each
// operand its field (or its entry) and where it lies in the text, the run
// of operators after it, and before each block its operands.
struct FieldWriter {
    Word* fields;
    Word wordInProgress;   // the fields of the field word at hand so far, the last one lowest
    std::size_t fieldWord; // the field word at hand
    std::size_t slotsLeft; // the operand at hand takes slot slotsLeft - 1

    [[gnu::always_inline]] void append(Word field) noexcept
    {
        wordInProgress = wordInProgress << fieldBits | field;
        if (--slotsLeft == 0) [[unlikely]] {
            fields[fieldWord--] = wordInProgress;
            slotsLeft = fieldsPerWord;
        }
    }

    // Appends `count` fields, one per byte, each below 32: bytes[0] first,
    // then bytes[step], and so on. The whole field words among them are
    // built with no count of the slots, three instructions a field where a
    // loop of append takes eight; their bits are those that append gives.
    template <unsigned count, std::ptrdiff_t step>
    [[gnu::always_inline]] void appendEach(const unsigned char* bytes) noexcept
    {
        unsigned i = 0;
        for (; i < count && slotsLeft != fieldsPerWord; ++i, bytes += step)
            append(*bytes);
        for (; i + fieldsPerWord <= count; i += fieldsPerWord, bytes += step * fieldsPerWord) {
            Word word = wordInProgress;
            for (std::ptrdiff_t k = 0; k < fieldsPerWord; ++k)
                word = word << fieldBits | bytes[step * k];
            fields[fieldWord--] = word;
            wordInProgress = word;
        }
        for (; i < count; ++i, bytes += step)
            append(*bytes);
    }

    // The block loop's calls. Where each operand lies in the text (their
    // `const char*`) and the run of operators after it are for the writer of
    // the result; a field writer takes only the fields.
    static constexpr bool writesFields = true;

    // False when the block of `operandBits` holds more operands than are
    // left: only a text that changed since its operators were counted has them.
    [[gnu::always_inline]] bool startBlock(Word operandBits) const noexcept
    {
        return fieldWord >= 6 ||
               static_cast<std::size_t>(std::popcount(operandBits)) <= fieldsPerWord * fieldWord + slotsLeft;
    }
    [[gnu::always_inline]] void closings(std::size_t) noexcept {}
    [[gnu::always_inline]] void operand(Word field, const char*) noexcept { append(field); }
    // 64 operands, with their entries from `entries` on; the second argument
    // is where the last of them lies.
    [[gnu::always_inline]] void operandsOnly(const unsigned char* entries, const char*) noexcept
    {
        appendEach<64, 1>(entries);
    }
    // 32 operands, each after one operator, their fields at every other byte
    // from `turnFields` down; the second argument is where the last lies.
    [[gnu::always_inline]] void operandsInTurn(const unsigned char* turnFields, const char*) noexcept
    {
        appendEach<32, -2>(turnFields);
    }
    // The result's first operand, whose entry is at `at`.
    void firstOperand(const unsigned char* at, LevelWindow& w, Record& record, const char*) noexcept
    {
        record.startOperand = fieldsPerWord * fieldWord + slotsLeft - 1;
        fields[fieldWord] = wordInProgress << fieldBits * slotsLeft;
        record.startOpening = takeOpeningCount(at, w);
    }
};

// Where the backward pass stands in the text: the block at hand. Scalars
// only, which stay in registers; the run entries are an array of their own.
struct BlockCursor {
    std::size_t base; // the position of the block's first byte
    // The run after the operand at bit `index` of a block is index - runStart:
    // runStart is the bit next to that of the operand read before (the byte
    // just before it), or of the end, counted in the block at hand. It goes
    // down by 64 from block to block, below 0 modulo 2^64 on purpose, so
    // that the difference holds across blocks.
    std::size_t runStart;
    // Whether the run entries hold those of the block above, which give the
    // entries of this block's last 16 bytes and of the 16 after it.
    bool entriesAbove = false;
};

// The run entries of the bytes of the block at hand, from 16 bytes before it
// to 16 after it; and what a run of operators adds to the level below it, by
// its length up to 15: its last operator, read first, adds 1 to the count. The
// table lies on the stack beside the run entries, so that its loads take no
// register for its address.
struct BlockEntries {
    alignas(16) unsigned char run[96];
    unsigned char count[16] = {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    static_assert(countStep == 4);
};

// The operand bits of the block at hand, as block::operandBitsBackward.
[[gnu::always_inline]] inline Word operandBitsOf(std::string_view text, const BlockCursor& b) noexcept
{
    const std::size_t n = text.size();
    if (n - b.base >= 64)
        return block::operandBitsBackward(text.data() + b.base);
    char last[64];
    copyPadded(text, static_cast<std::ptrdiff_t>(b.base), 64, last);
    return block::operandBitsBackward(last) & ~lowBits(64 - (n - b.base));
}

[[gnu::always_inline]] inline void loadRunEntries(std::string_view text, BlockCursor& b, BlockEntries& entries) noexcept
{
    const char* const text0 = text.data();
    if (b.base >= 17 && b.base + 80 <= text.size()) {
        if (b.entriesAbove) {
            std::memcpy(entries.run + 64, entries.run, 32);
        } else {
            block::runEntries(text0 + b.base + 48, entries.run + 64);
            block::runEntries(text0 + b.base + 64, entries.run + 80);
        }
        for (unsigned q = 0; q < 4; ++q)
            block::runEntries(text0 + b.base - 16 + 16 * q, entries.run + 16 * q);
    } else {
        for (unsigned q = 0; q < 6; ++q)
            runEntriesAt(text, static_cast<std::ptrdiff_t>(b.base) - 16 + 16 * q, entries.run + 16 * q);
    }
    b.entriesAbove = true;
}

// Makes the room that a block needs in the window. False for a bad word.
[[gnu::always_inline]] inline bool keepWindowRoom(unsigned char*& at, std::size_t fieldWord, LevelWindow& w) noexcept
{
    if (at < w.entries + roomAbove) [[unlikely]] {
        if ((at = spillLevels(at, at - 16, fieldWord, w)) == nullptr)
            return false;
    } else if (at + roomBelow > w.entries + windowSize && w.spilled > 0) [[unlikely]] {
        if ((at = unspillLevels(at, fieldWord, w)) == nullptr)
            return false;
    }
    return true;
}

// A block of operands only, after an operand: each goes one level down and
// takes its entry as it is, unless one has a long count (as level 1 does) or
// the window holds fewer levels below. True when it took the block.
template <typename Out>
[[gnu::always_inline]] inline bool takeOperandsOnly(Word operandBits, const char* text, unsigned char*& at, Out& out,
                                                    BlockCursor& b, const LevelWindow& w) noexcept
{
    if (operandBits != ~Word{0} || b.runStart != 0 || at + 65 > w.bottom || anyLongEntry<64>(at + 1))
        return false;
    out.operandsOnly(at + 1, text + b.base + 63);
    at += 64;
    b.runStart = 64;
    return true;
}

// A block of operands and operators in turn, each operand after one operator:
// each stays at the level of the one before, takes as its field the code of
// the operator after it, and adds 1 to the count of the level below. True
// when it took the block.
template <typename Out>
[[gnu::always_inline]] inline bool takeOperandsInTurn(Word operandBits, const char* text, unsigned char* at, Out& out,
                                                      BlockCursor& b, const BlockEntries& entries,
                                                      LevelWindow& w) noexcept
{
    constexpr Word everyOther = 0x5555555555555555;
    if (!((operandBits == everyOther && b.runStart == ~std::size_t{0}) ||
          (operandBits == everyOther << 1 && b.runStart == 0)))
        return false;
    // The run entry after the first operand, at byte 63 or 62.
    const unsigned first = operandBits == everyOther ? 80 : 79;
    out.operandsInTurn(entries.run + first, text + b.base + first - 17);
    *at = entries.run[first - 62];
    addManyToCount(at + 1, 32, w);
    b.runStart = operandBits == everyOther ? 63 : 64;
    return true;
}

// Where the forward pass stands at a multiple of a chunk's size, for a forward
// pass that starts there: noted by the backward pass as it reads below it.
struct ChunkNote {
    std::size_t field;   // the index of the first operand's field from there on
    std::size_t longTop; // the long counts' top, the first long count from there on
};

// Notes for each multiple of `chunkSize` inside the text but 0: the one at
// c in notes[c / chunkSize - 1]. `chunkSize` is a multiple of 64.
struct ChunkNotes {
    std::size_t chunkSize;
    ChunkNote* notes;
};

// A pass that follows the backward pass (placed_forward.hpp): on threads,
// told under the stitch's lock each time chunks are stitched (the chunk
// from which on every note is written), of the first one stitched
// and its first operand, and of how many "(" at least begin the result,
// with the "(" before the operands of each chunk stitched in `openings`;
// and asked by the workers to do what it has ready, between the chunks
// they read and while they wait for room to read ahead. `work` returns
// false when nothing was ready.
struct Follower {
    std::size_t* openings;
    void (*stitched)(void* context, std::size_t chunk, std::size_t operand, std::size_t leading) noexcept;
    bool (*work)(void* context, unsigned worker) noexcept;
    // Before the serial pass reads a word that the workers gave up: that
    // pass then tells `stitched` of the chunks whose notes it wrote, their
    // fields stored from `operand` on, and counts no "(": neither those of
    // the chunks nor the leading ones.
    void (*restart)(void* context) noexcept;
    void* context;
};

// The position below which the next note is due, for the highest multiple
// of the chunk's size below `below`, or 0 for none.
constexpr std::size_t nextNoteBelow(std::size_t below, const ChunkNotes* chunks) noexcept
{
    if (chunks == nullptr || below <= chunks->chunkSize)
        return 0;
    return (below - 1) / chunks->chunkSize * chunks->chunkSize - 63;
}

enum class Step { nextBlock, found, failed };

// Takes the run of `run` operators before the operand at hand, which ends
// at the byte before the operand read before, its run entries from
// entries + from on (64 - runStart of the block cursor); returns the entry of
// the operand's level, or null as spillLevels.
template <typename Out>
[[gnu::always_inline]] inline unsigned char* takeRun(std::size_t run, std::size_t from, std::string_view text,
                                                     unsigned char* at, const Out& out, const BlockCursor& b,
                                                     const BlockEntries& entries, LevelWindow& w) noexcept
{
    if (run <= 15) [[likely]] {
        // The run entries of the run: those above it set levels not needed again.
        std::memcpy(at - 15, entries.run + from, 16);
        addToCount(at + 1, entries.count[run], w);
        return at + 1 - static_cast<std::ptrdiff_t>(run);
    }
    return takeLongRun(at, text, b.base + from, run, out.fieldWord, w);
}

// The operands of a block one by one, each after its run of operators.
template <typename Out>
[[gnu::always_inline]] inline Step takeOperands(Word operandBits, std::string_view text, unsigned char*& at, Out& out,
                                                BlockCursor& b, const BlockEntries& entries, LevelWindow& w,
                                                Record& record) noexcept
{
    // The run before the next operand has its run entries from entries +
    // from on: b.runStart as an offset that the load of the entries takes as
    // it is, which saves three instructions per operand.
    std::size_t from = 64 - b.runStart;
    const char* const last = text.data() + b.base + 63;
    while (operandBits != 0) {
        const std::size_t index = trailingZeros(operandBits);
        operandBits &= operandBits - 1;
        const std::size_t run = index + from - 64;
        if ((at = takeRun(run, from, text, at, out, b, entries, w)) == nullptr)
            return Step::failed;
        out.closings(run);
        from = 63 - index;
        Word field = *at;
        if (field >= firstLongField) [[unlikely]] {
            if (levelOf(at, w) == 1) {
                // No operator is left: this operand begins the last complete
                // expression, and what comes before it is left over.
                record.start = b.base + 63 - index;
                out.firstOperand(at, w, record, last - index);
                return Step::found;
            }
            if constexpr (!Out::writesFields) {
                out.longOperand(at, w, last - index);
                continue;
            }
            field = longCountField(at, w);
        }
        out.operand(field, last - index);
    }
    b.runStart = 64 - from;
    return Step::nextBlock;
}

// Reads `text` backward into `record` through `out`, which stands at the
// text's last operand: a FieldWriter, or the writer of the result from its
// end, which takes no notes. Returns true when it finds the first operand
// of the last complete expression, and every operator from there on meets
// its two operands; false too when the text holds more operands than `out`
// has room for, which it never stores past, or more operators than the
// carries and the long counts have room for, which it never stores past
// either: only a text that changed since its operators were counted has
// them. Reports its progress to `behind`, and tells `follower` of each note
// it writes in `chunks`.
template <typename Out>
[[gnu::always_inline]] inline bool readBackwardInto(Out& out, std::string_view text, Record& record, Workspace& work,
                                                    const Progress& behind, const ChunkNotes* chunks,
                                                    const Follower* follower) noexcept
{
    const std::size_t n = text.size();
    alignas(64) unsigned char window[windowSize];
    LevelWindow w{.entries = window,
                  .bottom = window + windowSize,
                  .origin = reinterpret_cast<std::uintptr_t>(window + windowSize),
                  .carries = work.carries,
                  .carryRoom = work.carryRoom,
                  .spilledLongCounts = work.spilledLongCounts,
                  .record = record,
                  .behind = behind};
    // Level 1's entry is marked as carried, with a carry of -32: it reads as
    // a long count, so that the operand that reaches it leaves the fast path
    // and is found to begin the result, and its count of "(" comes out right.
    window[windowSize - 1] = carriedBit;
    w.carries[w.carryCount++] = {1, std::size_t{0} - carryStep};
    unsigned char* at = window + windowSize - 2; // level 2, of an operand just after the end
    const std::size_t lastBase = (n - 1) & ~std::size_t{63};
    BlockCursor b{.base = lastBase, .runStart = lastBase + 64 - n};
    BlockEntries entries;
    std::size_t nextReport = behind.next;
    std::size_t nextNote = nextNoteBelow(n, chunks);
    std::size_t next = std::max(nextReport, nextNote);
    for (;; b.base -= 64, b.runStart -= 64) {
        if (b.base + 64 == 0)
            return false; // read to the front without completing an expression
        if (b.base < next) [[unlikely]] {
            if (b.base < nextReport)
                nextReport = reportBehind(b.base + 80, w.behind);
            // A writer of the result from its end is given no notes to take.
            if constexpr (Out::writesFields) {
                if (b.base < nextNote) {
                    // Every operand from b.base + 64 on has its field.
                    const std::size_t note = (b.base + 64) / chunks->chunkSize - 1;
                    chunks->notes[note] = {fieldsPerWord * out.fieldWord + out.slotsLeft, record.longCounts.top};
                    nextNote = nextNoteBelow(b.base + 64, chunks);
                    // The field words above the one in progress are stored.
                    if (follower != nullptr)
                        follower->stitched(follower->context, note, fieldsPerWord * (out.fieldWord + 1), 0);
                }
            }
            next = std::max(nextReport, nextNote);
        }
        const Word operandBits = operandBitsOf(text, b);
        if (operandBits == 0) {
            b.entriesAbove = false;
            continue;
        }
        // Fields for more operands than are left would go below the record:
        // only a text that changed since its operators were counted has them.
        if (!out.startBlock(operandBits)) [[unlikely]]
            return false;
        loadRunEntries(text, b, entries);
        if (!keepWindowRoom(at, out.fieldWord, w))
            return false;
        if (takeOperandsOnly(operandBits, text.data(), at, out, b, w) ||
            takeOperandsInTurn(operandBits, text.data(), at, out, b, entries, w))
            continue;
        const Step step = takeOperands(operandBits, text, at, out, b, entries, w, record);
        if (step != Step::nextBlock)
            return step == Step::found && !w.overrun;
    }
}

// Fills `record` for `text`, of `operands` operands, as readBackwardInto
// does through a FieldWriter.
[[gnu::noinline]] inline bool readBackward(std::string_view text, std::size_t operands, Record& record, Workspace& work,
                                           const Progress& behind = noBackwardProgress,
                                           const ChunkNotes* chunks = nullptr,
                                           const Follower* follower = nullptr) noexcept
{
    FieldWriter out{record.fields, 0, (operands - 1) / fieldsPerWord, (operands - 1) % fieldsPerWord + 1};
    return readBackwardInto(out, text, record, work, behind, chunks, follower);
}

} // namespace
} // namespace pti::detail
