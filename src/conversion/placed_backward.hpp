#pragma once

// The result written by the backward pass itself, from its end, in pieces
// placed at their offsets: on one thread, where the result goes to a place
// that takes its parts in any order (a regular file), there is no record
// and no forward pass.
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
// Against both passes on one CPU (50 MB words from a file to a file), it
// took 0.83 of their time on random words, 0.89 on balanced, 0.87 and 0.84
// on left and right chains.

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

// The result from its end, as the backward pass reads the word: a writer
// for readBackwardInto.
class ResultFromTheEnd {
public:
    static constexpr bool writesFields = false;

    // For a result of `size` bytes, to `placement`, in pieces of its size at
    // most. Throws std::bad_alloc.
    ResultFromTheEnd(std::size_t size, std::size_t operands, const Placement& placement)
        : pieceSize_(std::clamp<std::size_t>(placement.pieceSize, 1, std::max<std::size_t>(size, 1))),
          buffer_(new char[storesBelow + mostBlockResult + pieceSize_]), placement_(placement), front_(size),
          operandsLeft_(operands)
    {
        end_ = buffer_.get() + storesBelow + mostBlockResult + pieceSize_;
        at_ = end_;
    }

    // Places what is written: true when every piece was placed, within the
    // result.
    [[nodiscard]] bool finish() noexcept
    {
        place();
        return !refused_ && !outside_;
    }
    // Whether a place failed; and whether the result reached below its
    // first byte: the text had more operators than counted.
    bool refused() const noexcept { return refused_; }
    bool outside() const noexcept { return outside_; }
    // What is left below the result written, at its front: 0 when it was whole.
    std::size_t front() const noexcept { return front_; }

    // The block loop's calls (FieldWriter).
    [[gnu::always_inline]] bool startBlock(Word operandBits) noexcept
    {
        const auto operands = static_cast<std::size_t>(std::popcount(operandBits));
        if (operands > operandsLeft_) [[unlikely]]
            return false;
        // The field writer's at the block's first operand: the spill keeps
        // below it, as with a record. No field is stored over the levels
        // spilled, so a spill within the block may reach past it.
        fieldWord = (operandsLeft_ - 1) / fieldsPerWord;
        operandsLeft_ -= operands;
        if (room() < mostBlockResult) [[unlikely]]
            place();
        return !refused_ && !outside_;
    }
    [[gnu::always_inline]] void closings(std::size_t run) noexcept
    {
        if (run <= 15) [[likely]] {
            std::memcpy(at_ - 16, "))))))))))))))))", 16);
            at_ -= run;
        } else {
            repeat(')', run);
        }
    }
    [[gnu::always_inline]] void operand(Word field, const char* operand) noexcept
    {
        *--at_ = *operand;
        std::memcpy(at_ - 8, "((((((((", 8);
        at_ -= countOf(static_cast<unsigned>(field));
        *--at_ = symbolOf[codeOf(static_cast<unsigned>(field))];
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
    [[gnu::noinline]] void longOperand(const unsigned char* at, LevelWindow& w, const char* operand) noexcept
    {
        *--at_ = *operand;
        repeat('(', takeOpeningCount(at, w));
        *--at_ = symbolOf[codeOf(*at)];
    }
    [[gnu::noinline]] void firstOperand(const unsigned char* at, LevelWindow& w, Record& record,
                                        const char* operand) noexcept
    {
        *--at_ = *operand;
        record.startOpening = takeOpeningCount(at, w);
        repeat('(', record.startOpening);
    }

    std::size_t fieldWord = 0; // for the spill's room, as FieldWriter::fieldWord

private:
    // Places the bytes written since the last place, below those placed,
    // in pieces of the placement's size at most, from the last down.
    [[gnu::noinline]] void place() noexcept
    {
        if (static_cast<std::size_t>(end_ - at_) > front_)
            outside_ = true;
        for (char* top = end_; top != at_ && !refused_ && !outside_;) {
            const std::size_t size = std::min(static_cast<std::size_t>(top - at_), pieceSize_);
            top -= size;
            front_ -= size;
            refused_ = !placement_.place(placement_.context, front_, {top, size});
        }
        at_ = end_;
    }

    // The bytes that can be written below at_.
    std::size_t room() const noexcept { return static_cast<std::size_t>(at_ - buffer_.get()) - storesBelow; }

    // `count` bytes `c`, placing pieces as they fill, and leaving the room
    // for what a block writes besides.
    [[gnu::noinline]] void repeat(char c, std::size_t count) noexcept
    {
        for (;;) {
            const std::size_t step = room() > mostBlockResult ? std::min(count, room() - mostBlockResult) : 0;
            at_ -= step;
            std::memset(at_, c, step);
            count -= step;
            if (count == 0 || refused_ || outside_)
                return;
            place();
        }
    }

    std::size_t pieceSize_;
    std::unique_ptr<char[]> buffer_;
    char* end_;
    char* at_; // the next byte goes below it
    const Placement& placement_;
    std::size_t front_; // the offset of the byte at end_ in the result
    std::size_t operandsLeft_;
    bool refused_ = false;
    bool outside_ = false;
};

// How placeBackward ended.
enum class PlacedFromTheEnd {
    placed,   // the whole result is placed
    leftOver, // the word has operands before its result: convert it in order
    refused,  // a place failed, and nothing more was placed
    notRead,  // not read through, as readBackward
    changed,  // the text has more operators than counted
};

// Writes the result of `text`, of `operands` operands, to `placement` from
// its end, with the backward pass's memory in `memory` (its record is not
// written but for the levels the pass spills); reports to `behind` as the
// backward pass does. Throws std::bad_alloc before the first place.
inline PlacedFromTheEnd placeBackward(std::string_view text, BackwardMemory& memory, const Placement& placement,
                                      const Progress& behind = noBackwardProgress)
{
    Record record = memory.record();
    Workspace work = memory.workspace();
    const std::size_t operators = text.size() - memory.operands;
    ResultFromTheEnd out(text.size() + 2 * operators, memory.operands, placement);
    const bool read = readBackwardInto(out, text, record, work, behind, nullptr, nullptr);
    if (out.refused())
        return PlacedFromTheEnd::refused;
    if (!read)
        return out.outside() ? PlacedFromTheEnd::changed : PlacedFromTheEnd::notRead;
    if (!out.finish())
        return out.refused() ? PlacedFromTheEnd::refused : PlacedFromTheEnd::changed;
    if (record.start > 0)
        return PlacedFromTheEnd::leftOver;
    return out.front() == 0 ? PlacedFromTheEnd::placed : PlacedFromTheEnd::changed;
}

} // namespace
} // namespace pti::detail
