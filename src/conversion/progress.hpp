#pragma once

// How far a pass has read, for a caller that lets go of the memory behind it
// as it goes: the program, on a word it has mapped from a file. The
// library's own calls leave it off.

#include "bits.hpp"

#include <cstddef>
#include <cstdint>

namespace pti::detail {
namespace {

struct Progress {
    // The backward pass reports once it reads below `next`, the forward pass
    // once it reaches it, and then moves `next` by `step`: the backward
    // pass's default 0 and the forward pass's SIZE_MAX are never passed.
    std::size_t next;
    std::size_t step = 0;
    // Called with a position of the text: from it on (the backward pass) or
    // below it (the forward pass), the pass reads no byte of the text again;
    // and for the forward pass the field word it takes fields from: it reads
    // none of the words below that one again. The backward pass reads a long
    // run of operators twice, first to find its end and then from its end
    // down, and reports both times, the second time from up to `step` bytes
    // above the run's lowest position reported before. The pass on threads
    // that gives a word up to the serial pass (parallel_backward.hpp) has
    // reported the chunks it read, which the serial pass then reads again
    // from the end, and reports again: so a caller may let go only of what
    // comes back when it is read again, as the pages of a file's mapping do.
    void (*report)(void* context, std::size_t position, const Word* fieldWord) noexcept = nullptr;
    void* context = nullptr;
};

constexpr Progress noBackwardProgress{0};
constexpr Progress noForwardProgress{SIZE_MAX};

} // namespace
} // namespace pti::detail
