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
#include "record.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace pti::detail {
namespace {

// The entries lie in a window, level M at origin - M, so that the entries
// that a run of operators sets, from its last operator (read first) to its
// first, are at consecutive bytes in text order, and one 16-byte store sets
// up to 16 of them. A deep word takes the lowest levels out of the window,
// 2048 at a time, and brings them back when it comes up again.
constexpr std::size_t windowSize = 4096;
constexpr std::size_t spillSize = 2048;

// A block's fast paths go at most 63 levels up, storing 15 entries further,
// and 64 down: the window keeps this much room above the entry at hand and
// these many levels below it, where it can.
constexpr std::size_t roomAbove = 96;
constexpr std::size_t roomBelow = 66;

// The levels taken out are packed sixteen entries to ten bytes.
constexpr std::size_t packGroup = 16;
constexpr std::size_t packedGroupBytes = packGroup * fieldBits / 8;
static_assert(packGroup * fieldBits % 8 == 0 && spillSize % packGroup == 0);

constexpr std::size_t packedBytes(std::size_t levels) noexcept
{
    return levels / packGroup * packedGroupBytes;
}

// What the entry of `level` has carried out, in steps of 32.
struct Carry {
    std::size_t level;
    std::size_t count;
};

// The memory of the backward pass besides the record.
struct Workspace {
    Carry* carries;               // one for each level whose entry carries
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

// The memory for the record of a word and the backward pass's workspace.
struct BackwardMemory {
    std::unique_ptr<Word[]> fields;
    std::size_t longCountWords;
    ZeroedWords longCounts;
    std::unique_ptr<Carry[]> carries;
    std::size_t spilledLongCountWords;
    ZeroedWords spilledLongCounts;

    BackwardMemory(std::size_t operands, std::size_t operators)
        : fields(new Word[operands / fieldsPerWord + 1]), longCountWords(wordsForBits(operators)),
          longCounts(zeroedWords(longCountWords)),
          // Each carry but level 1's stands for 64 operators or more of its
          // own. Each spilled long count takes at most a bit per operator of
          // its own, but level 1's at most 26 bits more.
          carries(new Carry[operators / 64 + 2]), spilledLongCountWords(wordsForBits(operators + 128)),
          spilledLongCounts(zeroedWords(spilledLongCountWords))
    {
        // The forward pass starts by loading the word of the field after the
        // first operand's; when that operand is the last one and ends a full
        // word, this is a word the backward pass never stores, with no field used.
        fields[operands / fieldsPerWord] = 0;
    }

    Record record() noexcept { return {fields.get(), unaryStackIn(longCounts.get(), longCountWords)}; }

    Workspace workspace() noexcept
    {
        return {carries.get(), unaryStackIn(spilledLongCounts.get(), spilledLongCountWords)};
    }
};

// The level window: an entry per level, what the entries have carried, and
// the levels taken out.
struct LevelWindow {
    unsigned char* entries;
    std::uintptr_t origin; // the level of the entry at `at` is origin - at
    Carry* carries;        // a stack, the highest level on top
    std::size_t carryCount = 0;
    std::size_t spilled = 0;      // the levels taken out, from 1 up, to the front of the record's fields
    UnaryStack spilledLongCounts; // their long counts
    Record& record;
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
    else
        w.carries[w.carryCount++] = {level, carryStep};
}

// The entry at `at`, whose count went past 63 and wrapped: it goes on from
// 32, the other 32 carried.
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
    w.record.longCounts.push(takeOpeningCount(at, w) - longCount);
    return fieldOf(codeOf(*at), longCount);
}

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

// True when one of the `count` entries at `entries` has a long count.
template <unsigned count>
bool anyLongEntry(const unsigned char* entries) noexcept
{
    return block::anyAtLeast<count>(entries, firstLongField);
}

// Takes the lowest levels of the window out, to the front of the fields, and
// moves the entries from `live` up in their place; returns where the entry
// at `at` has gone. Null when they do not fit below the field word `word`.
//
// Where every operator meets its two operands, each level below the one at
// hand is left by an operand still to be read, whose field is still to be
// written, so that the packed entries stay below the words stored so far. A
// word short of operands breaks that; this checks that the entries fit, and
// unspillLevels that the fields stored since have not reached them.
[[gnu::noinline]] inline unsigned char* spillLevels(unsigned char* at, unsigned char* live, std::size_t word,
                                                    LevelWindow& w) noexcept
{
    const std::size_t first = packedBytes(w.spilled);
    if (first + packedBytes(spillSize) + 16 > sizeof(Word) * word) // packEntries stores 16 bytes
        return nullptr;
    unsigned char* const packed = reinterpret_cast<unsigned char*>(w.record.fields) + first;
    unsigned char* const low = w.entries + windowSize - spillSize;
    for (std::size_t group = 0; group < spillSize / packGroup; ++group) {
        unsigned char* const entries = low + packGroup * group;
        if (anyLongEntry<packGroup>(entries)) [[unlikely]] {
            for (unsigned i = 0; i < packGroup; ++i) {
                if (entries[i] >= firstLongField) {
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

// Brings the levels taken out last back into the window, below the entries
// from 16 above `at`, which move down; returns where the entry at `at` has
// gone. Null when the fields stored so far, from the word after `word` up,
// have reached the packed levels: then fewer operands are left to be read
// than levels to come down, which only a word with an operator short of
// operands can bring about, and the packed levels are no longer whole.
[[gnu::noinline]] inline unsigned char* unspillLevels(unsigned char* at, std::size_t word, LevelWindow& w) noexcept
{
    // word + 1 is 0 once every operand is read: then nothing is left below.
    if (packedBytes(w.spilled) > sizeof(Word) * (word + 1))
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

// Takes a run of more than 15 operators before the operand at position `q`,
// the entry of the level of `q` at `at`, taking levels out as it goes up;
// returns the entry of the level after the run, or null as spillLevels.
[[gnu::noinline]] inline unsigned char* takeLongRun(unsigned char* at, std::string_view text, std::size_t q,
                                                    std::size_t run, std::size_t word, LevelWindow& w) noexcept
{
    addToCount(at + 1, countStep, w);
    for (std::size_t j = 0; j < run; j += 16) {
        if (at - j < w.entries + roomAbove && (at = spillLevels(at, at - j - 16, word, w)) == nullptr)
            return nullptr;
        runEntriesAt(text, static_cast<std::ptrdiff_t>(q - 16 - j), at - 15 - j);
    }
    return at + 1 - run;
}

// What a run of operators adds to the level below it: its last operator,
// read first, adds 1 to the count.
constexpr unsigned char runCount[16] = {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
static_assert(runCount[1] == countStep);

// The fields of the operands read so far, stored from the last word down.
struct FieldWriter {
    Word* fields;
    Word wordInProgress;   // the fields of the word at hand so far, the last one lowest
    std::size_t word;      // the word at hand
    std::size_t slotsLeft; // the operand at hand takes slot slotsLeft - 1

    [[gnu::always_inline]] void append(Word field) noexcept
    {
        wordInProgress = wordInProgress << fieldBits | field;
        if (--slotsLeft == 0) {
            fields[word--] = wordInProgress;
            slotsLeft = fieldsPerWord;
        }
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
    // 32 from 16 bytes after this block on.
    bool entriesAbove = false;
};

// The run entries of the bytes of the block at hand, from 16 bytes before it
// to 16 after it.
using BlockEntries = unsigned char[96];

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
            std::memcpy(entries + 64, entries, 32);
        } else {
            block::runEntries(text0 + b.base + 48, entries + 64);
            block::runEntries(text0 + b.base + 64, entries + 80);
        }
        for (unsigned q = 0; q < 4; ++q)
            block::runEntries(text0 + b.base - 16 + 16 * q, entries + 16 * q);
    } else {
        for (unsigned q = 0; q < 6; ++q)
            runEntriesAt(text, static_cast<std::ptrdiff_t>(b.base) - 16 + 16 * q, entries + 16 * q);
    }
    b.entriesAbove = true;
}

// Makes the room that a block needs in the window. False for a bad word.
[[gnu::always_inline]] inline bool keepWindowRoom(unsigned char*& at, std::size_t word, LevelWindow& w) noexcept
{
    if (at < w.entries + roomAbove) [[unlikely]] {
        if ((at = spillLevels(at, at - 16, word, w)) == nullptr)
            return false;
    } else if (at + roomBelow > w.entries + windowSize && w.spilled > 0) [[unlikely]] {
        if ((at = unspillLevels(at, word, w)) == nullptr)
            return false;
    }
    return true;
}

// A block of operands only, after an operand: each goes one level down and
// takes its entry as it is, unless one has a long count (as level 1 does) or
// the window holds fewer levels below. True when it took the block.
[[gnu::always_inline]] inline bool takeOperandsOnly(Word operandBits, unsigned char*& at, FieldWriter& out,
                                                    BlockCursor& b, const LevelWindow& w) noexcept
{
    if (operandBits != ~Word{0} || b.runStart != 0 || at + 65 > w.entries + windowSize || anyLongEntry<64>(at + 1))
        return false;
    for (unsigned i = 1; i <= 64; ++i)
        out.append(at[i]);
    at += 64;
    b.runStart = 64;
    return true;
}

// A block of operands and operators in turn, each operand after one operator:
// each stays at the level of the one before, takes as its field the code of
// the operator after it, and adds 1 to the count of the level below. True
// when it took the block.
[[gnu::always_inline]] inline bool takeOperandsInTurn(Word operandBits, unsigned char* at, FieldWriter& out,
                                                      BlockCursor& b, const BlockEntries& entries,
                                                      LevelWindow& w) noexcept
{
    constexpr Word everyOther = 0x5555555555555555;
    if (!((operandBits == everyOther && b.runStart == ~std::size_t{0}) ||
          (operandBits == everyOther << 1 && b.runStart == 0)))
        return false;
    // The run entry after the first operand, at byte 63 or 62.
    const unsigned first = operandBits == everyOther ? 80 : 79;
    for (unsigned k = 0; k < 32; ++k)
        out.append(entries[first - 2 * k]);
    *at = entries[first - 62];
    addManyToCount(at + 1, 32, w);
    b.runStart = operandBits == everyOther ? 63 : 64;
    return true;
}

enum class Step { nextBlock, found, failed };

// The operands of a block one by one, each after its run of operators.
[[gnu::always_inline]] inline Step takeOperands(Word operandBits, std::string_view text, unsigned char*& at,
                                                FieldWriter& out, BlockCursor& b, const BlockEntries& entries,
                                                LevelWindow& w, Record& record) noexcept
{
    while (operandBits != 0) {
        const std::size_t index = trailingZeros(operandBits);
        operandBits &= operandBits - 1;
        const std::size_t run = index - b.runStart;
        if (run <= 15) [[likely]] {
            // The run entries of the run, ending at the byte before the
            // operand read before: those above the run set levels not
            // needed again.
            std::memcpy(at - 15, entries + (64 - b.runStart), 16);
            addToCount(at + 1, runCount[run], w);
            at += 1 - static_cast<std::ptrdiff_t>(run);
        } else if ((at = takeLongRun(at, text, b.base + 64 - b.runStart, run, out.word, w)) == nullptr) {
            return Step::failed;
        }
        b.runStart = index + 1;
        Word field = *at;
        if (field >= firstLongField) [[unlikely]] {
            if (levelOf(at, w) == 1) {
                // No operator is left: this operand begins the last complete
                // expression, and what comes before it is left over.
                record.start = b.base + 63 - index;
                record.startOperand = fieldsPerWord * out.word + out.slotsLeft - 1;
                out.fields[out.word] = out.wordInProgress << fieldBits * out.slotsLeft;
                record.startOpening = takeOpeningCount(at, w);
                return Step::found;
            }
            field = longCountField(at, w);
        }
        out.append(field);
    }
    return Step::nextBlock;
}

// Fills `record` for `text`, of `operands` operands. Returns true when it
// finds the first operand of the last complete expression, and every
// operator from there on meets its two operands.
[[gnu::noinline]] inline bool readBackward(std::string_view text, std::size_t operands, Record& record,
                                           Workspace& work) noexcept
{
    const std::size_t n = text.size();
    alignas(64) unsigned char window[windowSize];
    LevelWindow w{.entries = window,
                  .origin = reinterpret_cast<std::uintptr_t>(window + windowSize),
                  .carries = work.carries,
                  .spilledLongCounts = work.spilledLongCounts,
                  .record = record};
    // Level 1's entry is marked as carried, with a carry of -32: it reads as
    // a long count, so that the operand that reaches it leaves the fast path
    // and is found to begin the result, and its count of "(" comes out right.
    window[windowSize - 1] = carriedBit;
    w.carries[w.carryCount++] = {1, std::size_t{0} - carryStep};
    unsigned char* at = window + windowSize - 2; // level 2, of an operand just after the end
    FieldWriter out{record.fields, 0, (operands - 1) / fieldsPerWord, (operands - 1) % fieldsPerWord + 1};
    const std::size_t lastBase = (n - 1) & ~std::size_t{63};
    BlockCursor b{.base = lastBase, .runStart = lastBase + 64 - n};
    alignas(16) BlockEntries entries;
    for (;; b.base -= 64, b.runStart -= 64) {
        if (b.base + 64 == 0)
            return false; // read to the front without completing an expression
        const Word operandBits = operandBitsOf(text, b);
        if (operandBits == 0) {
            b.entriesAbove = false;
            continue;
        }
        loadRunEntries(text, b, entries);
        if (!keepWindowRoom(at, out.word, w))
            return false;
        if (takeOperandsOnly(operandBits, at, out, b, w) || takeOperandsInTurn(operandBits, at, out, b, entries, w))
            continue;
        const Step step = takeOperands(operandBits, text, at, out, b, entries, w, record);
        if (step != Step::nextBlock)
            return step == Step::found;
    }
}

// For tests: the record of `text`, a word that the backward pass reads
// through (one with no operator short of operands from the first operand of
// the result on). `start` is the 0-based position of the result's first
// operand, `startOpening` its count of "(", `fields` the field of each
// operand after it in text order (code in bits 0-1, count in bits 2-4, 7
// for a long count), `longCounts` the long counts (7 and more, whole) in the
// order the forward pass takes them. Throws std::invalid_argument for a word
// the pass does not read through.
struct RecordView {
    std::size_t start;
    std::size_t startOpening;
    std::vector<unsigned> fields;
    std::vector<std::size_t> longCounts;
};

inline RecordView recordOf(std::string_view text)
{
    if (text.empty())
        throw std::invalid_argument("empty expression");
    const std::size_t operators = block::countOperators(text.data(), text.size());
    const std::size_t operands = text.size() - operators;
    BackwardMemory memory(operands, operators);
    Record record = memory.record();
    Workspace work = memory.workspace();
    if (!readBackward(text, operands, record, work))
        throw std::invalid_argument("not read through by the backward pass");
    RecordView view{record.start, record.startOpening, {}, {}};
    for (std::size_t j = record.startOperand + 1; j < operands; ++j) {
        const auto field = static_cast<unsigned>(fieldAt(record.fields, j));
        view.fields.push_back(field);
        if (countOf(field) == longCount)
            view.longCounts.push_back(longCount + record.longCounts.pop());
    }
    return view;
}

} // namespace
} // namespace pti::detail
