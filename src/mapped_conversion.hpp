#pragma once

// The conversion of a word mapped from a file, compiled into the program from
// the passes' own headers: the streamed conversion's two passes and checks,
// with the operators counted already by the scan that found the word, its
// memory had before the passes start, so that a call guarded against a file
// cut short owns none of its own, and the mapped text let go behind both
// passes and the record behind the forward pass.

#include "input.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

class MappedConversion {
public:
    // The memory for the word of `in`, which is not empty, and pieces of
    // `pieceSize` bytes, for a forward pass on up to `threads` threads;
    // `placed` when the result goes to runPlaced. Throws std::bad_alloc
    // when it cannot be had.
    MappedConversion(const Input& in, std::size_t pieceSize, unsigned threads = 1, bool placed = false);
    MappedConversion(const MappedConversion&) = delete;
    MappedConversion& operator=(const MappedConversion&) = delete;
    ~MappedConversion();

    // As pti::postfixToInfix: writes the result to `write` in pieces, or
    // throws std::invalid_argument before the first piece. False once `write`
    // has refused a piece, or when the word is found changed under the
    // passes (`changed()`).
    bool run(const std::function<bool(std::string_view)>& write);
    bool changed() const noexcept { return changed_; }

    // As run, for a result written at its offsets: `place(offset, bytes)`
    // writes bytes at `offset` of the result, from any of the conversion's
    // threads, and returns false once it has failed. The parts of the
    // result go out as they are converted, in no order (from the result's
    // end on one or two threads, where they go out on the calling thread),
    // so that a word found wrong, changed or not written whole may have
    // been written in part first, where the order of pieces would have
    // written nothing or a part from the front; and parts may go past the
    // end of a result shorter than the word's, which `placedSize()` gives
    // once it is written.
    bool runPlaced(bool (*place)(void* context, std::size_t offset, std::string_view bytes) noexcept, void* context);
    std::size_t placedSize() const noexcept { return placedSize_; }

    // True when the forward pass runs on threads besides the calling one,
    // so that a call of `run` is to be patched, not guarded (input.hpp).
    bool threaded() const noexcept;

    // For tests: the let-go steps, through the text and the record, in
    // bytes, multiples of the page size.
    void setSteps(std::size_t textStep, std::size_t recordStep) noexcept;

private:
    struct Memory;
    const Input& in_;
    std::unique_ptr<Memory> memory_;
    bool changed_ = false;
    std::size_t placedSize_ = 0;
};
