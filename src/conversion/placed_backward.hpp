#pragma once

// The result written by the backward pass itself, from its end, in pieces
// placed at their offsets: on one or two threads, where the result goes to
// a place that takes its parts in any order (a regular file), there is no
// record and no forward pass.
//
// Each operand's field, as the backward pass makes it, holds what the
// forward pass would write before the operand: the operator's symbol and
// the "(" after it. What follows the operand is the run of operators after
// it, which the backward pass has just read: as many ")". So the pass
// writes, for each operand, from the end of the result down: the ")" of
// that run, the operand, its "(", its symbol. The result's size is known
// before the pass, from the count of operators, so the pieces go to their
// offsets as they fill. A word with left-over operands before its result
// (record.start > 0) gives a result that ends where that size says but
// does not begin at offset 0: the caller converts it again in order.
//
// On one CPU, 50 MB words from a file to a file took 1.50 times the
// yardstick's time (bench/run.sh) on random words where both passes took
// 1.79, 1.44 on balanced ones (1.68), 0.97 on left chains (1.25) and 1.09
// on right chains (1.16): medians of three runs.

#include "backward_pass.hpp"
#include "memory.hpp"
#include "placed_forward.hpp"
#include "progress.hpp"
#include "record.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace pti::detail {
namespace {

// The most that a block writes besides its long runs and long counts: 64
// operands, each with a run of up to 15 ")", and up to 6 "(" and a symbol
// before it. A block starts with that much room at least, and a long run or
// count leaves it, placing pieces as it fills the rest. The writes of ")"
// and "(" store 16 and 8 bytes below the byte at hand.
constexpr std::size_t mostBlockResult = 64 * (15 + 1 + 6 + 1);
constexpr std::size_t storesBelow = 16;

// The pieces of the result from its end: the buffer they are written in
// and where they go. Only its calls out of line touch it, so that the
// writer's bytes, which may alias anything, make the block loop load none
// of it again.
class ResultPieces {
public:
    // For a result of `size` bytes, to `placement`, in pieces of its size at
    // most. Throws std::bad_alloc.
    ResultPieces(std::size_t size, const Placement& placement)
        : pieceSize_(std::clamp<std::size_t>(placement.pieceSize, 1, std::max<std::size_t>(size, 1))),
          buffer_(new char[storesBelow + mostBlockResult + pieceSize_]), placement_(placement), front_(size)
    {
    }

    // Where the writer starts, and below which a block may not start.
    char* end() const noexcept { return buffer_.get() + storesBelow + mostBlockResult + pieceSize_; }
    char* floor() const noexcept { return buffer_.get() + storesBelow + mostBlockResult; }

    // Whether a place failed; and whether the result reached below its
    // first byte: the text had more operators than counted.
    bool refused() const noexcept { return refused_; }
    bool outside() const noexcept { return outside_; }
    // What is left below the result placed, at its front: 0 when it is whole.
    std::size_t front() const noexcept { return front_; }

    // Places the bytes from `at` to the end, below those placed, in pieces
    // of the placement's size at most, from the last down; returns the end,
    // where the writer goes on.
    [[gnu::noinline]] char* place(const char* at) noexcept
    {
        char* top = end();
        if (static_cast<std::size_t>(top - at) > front_)
            outside_ = true;
        while (top != at && !refused_ && !outside_) {
            const std::size_t size = std::min(static_cast<std::size_t>(top - at), pieceSize_);
            top -= size;
            front_ -= size;
            refused_ = !placement_.place(placement_.context, front_, {top, size});
        }
        return end();
    }

    // Writes `count` bytes `c` below `at`, placing pieces as they fill, and
    // leaving room for what a block writes besides; returns where the
    // writer goes on.
    [[gnu::noinline]] char* repeat(char* at, char c, std::size_t count) noexcept
    {
        for (;;) {
            const std::size_t step = at > floor() ? std::min(count, static_cast<std::size_t>(at - floor())) : 0;
            at -= step;
            std::memset(at, c, step);
            count -= step;
            if (count == 0 || refused_ || outside_)
                return at;
            at = place(at);
        }
    }

private:
    std::size_t pieceSize_;
    std::unique_ptr<char[]> buffer_;
    const Placement& placement_;
    std::size_t front_; // the offset in the result of the byte at end()
    bool refused_ = false;
    bool outside_ = false;
};

// The result from its end, as the backward pass reads the word: a writer
// for readBackwardInto, whose calls all come inline, so that it stays in
// registers.
class ResultFromTheEnd {
public:
    static constexpr bool writesFields = false;

    ResultFromTheEnd(ResultPieces& pieces, std::size_t operands) noexcept
        : fieldWord(recordWords(operands) - 1), at_(pieces.end()), floor_(pieces.floor()), pieces_(pieces)
    {
    }

    // Places what is written.
    void finish() noexcept { at_ = pieces_.place(at_); }

    // The block loop's calls (FieldWriter). More operands than counted
    // make a longer result than counted, which the place finds.
    [[gnu::always_inline]] bool startBlock(Word) noexcept
    {
        if (at_ < floor_) [[unlikely]] {
            at_ = pieces_.place(at_);
            return !pieces_.refused() && !pieces_.outside();
        }
        return true;
    }
    [[gnu::always_inline]] void closings(std::size_t run) noexcept
    {
        if (run <= 15) [[likely]] {
            std::memcpy(at_ - 16, "))))))))))))))))", 16);
            at_ -= run;
        } else {
            at_ = pieces_.repeat(at_, ')', run);
        }
    }
    [[gnu::always_inline]] void operand(Word field, const char* operand) noexcept
    {
        at_[-1] = *operand;
        std::memcpy(at_ - 9, "((((((((", 8);
        at_ -= countOf(static_cast<unsigned>(field)) + 2;
        *at_ = symbolOf[codeOf(static_cast<unsigned>(field))];
    }
    [[gnu::always_inline]] void operandsOnly(const unsigned char* entries, const char* last) noexcept
    {
        for (std::ptrdiff_t k = 0; k < 64; ++k)
            operand(entries[k], last - k);
    }
    [[gnu::always_inline]] void operandsInTurn(const unsigned char* fields, const char* last) noexcept
    {
        for (std::ptrdiff_t k = 0; k < 32; ++k) {
            *--at_ = ')';
            operand(fields[-2 * k], last - 2 * k);
        }
    }
    [[gnu::always_inline]] void longOperand(const unsigned char* at, LevelWindow& w, const char* operand) noexcept
    {
        *--at_ = *operand;
        at_ = pieces_.repeat(at_, '(', takeOpeningCount(at, w));
        *--at_ = symbolOf[codeOf(*at)];
    }
    [[gnu::always_inline]] void firstOperand(const unsigned char* at, LevelWindow& w, Record& record,
                                             const char* operand) noexcept
    {
        *--at_ = *operand;
        record.startOpening = takeOpeningCount(at, w);
        at_ = pieces_.repeat(at_, '(', record.startOpening);
    }

    // The spill's room: the record below its last word (which the forward
    // pass may read), whose fields are never stored over the levels spilled.
    std::size_t fieldWord;

private:
    char* at_; // the next byte goes below it
    char* floor_;
    ResultPieces& pieces_;
};

// How placeBackward ended.
enum class PlacedFromTheEnd {
    placed,   // the whole result is placed
    leftOver, // the word has operands before its result: convert it in order
    refused,  // a place failed, and nothing more was placed
    notRead,  // not read through, as readBackward
    changed,  // the text holds more or fewer operators than counted
};

// Writes the result of `text`, of memory.operands operands, to `placement`
// from its end, with the backward pass's memory in `memory` (its record is
// not written but for the levels the pass spills); reports to `behind` as
// the backward pass does. Throws std::bad_alloc before the first place.
[[gnu::noinline]] inline PlacedFromTheEnd placeBackward(std::string_view text, BackwardMemory& memory,
                                                        const Placement& placement,
                                                        const Progress& behind = noBackwardProgress)
{
    Record record = memory.record();
    Workspace work = memory.workspace();
    const std::size_t operators = text.size() - memory.operands;
    ResultPieces pieces(text.size() + 2 * operators, placement);
    ResultFromTheEnd out(pieces, memory.operands);
    const bool read = readBackwardInto(out, text, record, work, behind, nullptr, nullptr);
    if (read)
        out.finish();
    if (pieces.refused())
        return PlacedFromTheEnd::refused;
    if (pieces.outside())
        return PlacedFromTheEnd::changed;
    if (!read)
        return PlacedFromTheEnd::notRead;
    if (record.start > 0)
        return PlacedFromTheEnd::leftOver;
    return pieces.front() == 0 ? PlacedFromTheEnd::placed : PlacedFromTheEnd::changed;
}

} // namespace
} // namespace pti::detail
