#pragma once

// The streamed conversion with options: the memory, then the passes, the
// forward pass on threads where the options ask for them.

#include "checking_scan.hpp"
#include "memory.hpp"
#include "passes.hpp"

#include <postfix_to_infix.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace pti::detail {
namespace {

// The chunks and threads that `options` asks for: with the library's chunk
// size, threads only for words from smallestThreadedWord on.
constexpr Threading threadingOf(const Options& options, const ThreadHooks& hooks = {}) noexcept
{
    return {options.threads, chunkSizeOf(options), hooks, options.chunkSize == 0 ? smallestThreadedWord : 0};
}

// Writes the result of `text`, which is not empty and has `operators`
// operators, as postfixToInfix with `options` does, or throws for a text out
// of range before the first piece.
//
// Its memory, besides the pieces and their slack and the 4 KiB window on
// the stack: the record's fields, five and a third bits per operand; the
// long counts, a bit per operator at most, and as much again for the long
// counts of levels taken out of the window; a carry per 64 operators. The
// arrays of bits are zeroed fresh pages, resident only where written.
inline bool writeInfixThreaded(std::string_view text, std::size_t operators,
                               const std::function<bool(std::string_view)>& write, const Options& options,
                               const ThreadHooks& hooks = {})
{
    // A piece need not be larger than the whole result, nor smaller than a byte.
    const std::size_t pieceSize = std::clamp<std::size_t>(options.pieceSize, 1, text.size() + 2 * operators);
    BackwardMemory memory(text.size() - operators, operators);
    const std::unique_ptr<char[]> piece(new char[pieceSize + slack]);
    switch (runPasses(text, memory, {piece.get(), piece.get() + pieceSize, pieceSize, write}, noBackwardProgress,
                      noForwardProgress, threadingOf(options, hooks))) {
    case Passes::written:
        return true;
    case Passes::refused:
        return false;
    case Passes::notReadThrough:
        throw std::logic_error("postfixToInfix: a word without a short operator was not read through");
    case Passes::changed:
        break;
    }
    throw std::logic_error("postfixToInfix: the text changed during the call");
}

} // namespace
} // namespace pti::detail
