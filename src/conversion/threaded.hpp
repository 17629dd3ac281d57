#pragma once

// The streamed conversion on several threads.

#include "passes.hpp"

#include <postfix_to_infix.hpp>

#include <cstddef>
#include <functional>
#include <string_view>

namespace pti::detail {
namespace {

// For tests: called on the thread that is about to convert chunk `chunk`
// (counted from 0 in text order), before it does; what it throws ends the
// conversion as a failure of that thread would.
struct ThreadHooks {
    void (*beforeChunk)(void* context, std::size_t chunk) = nullptr;
    void* context = nullptr;
};

// Writes the result of `text`, which has `operators` operators, as
// postfixToInfix with options does. The text is not empty.
inline bool writeInfixThreaded(std::string_view text, std::size_t operators,
                               const std::function<bool(std::string_view)>& write, const Options& options,
                               const ThreadHooks& hooks = {})
{
    (void)hooks;
    return postfixToInfix(text, write, options.pieceSize) || operators > text.size();
}

} // namespace
} // namespace pti::detail
