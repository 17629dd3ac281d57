// The streamed entry point: the memory, then the backward pass and the
// forward pass.

#include "checking_scan.hpp"
#include "memory.hpp"
#include "passes.hpp"

#include <postfix_to_infix.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace pti {
namespace detail {
namespace {

// Writes the result of `text`, which has `operators` operators, to `write` in
// pieces of `pieceSize` bytes, or throws for a text out of range before the
// first piece.
//
// Its memory, besides the piece and its slack and the 4 KiB window on the
// stack: the record's fields, five and a third bits per operand; the long
// counts, a bit per operator at most, and as much again for the long counts
// of levels taken out of the window; a carry per 64 operators. The arrays of
// bits are zeroed fresh pages, resident only where written.
bool writeInfix(std::string_view text, std::size_t operators, const std::function<bool(std::string_view)>& write,
                std::size_t pieceSize)
{
    BackwardMemory memory(text.size() - operators, operators);
    const std::unique_ptr<char[]> piece(new char[pieceSize + slack]);
    switch (runPasses(text, memory, {piece.get(), piece.get() + pieceSize, pieceSize, write})) {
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
} // namespace detail

bool postfixToInfix(std::string_view postfixExpression, const std::function<bool(std::string_view)>& write,
                    std::size_t pieceSize)
{
    if (postfixExpression.empty())
        throw std::invalid_argument("empty expression");
    const std::size_t k = detail::uncheckedOperatorCount(postfixExpression);
    // A piece need not be larger than the whole result, nor smaller than a byte.
    const std::size_t resultSize = postfixExpression.size() + 2 * k;
    return detail::writeInfix(postfixExpression, k, write, std::clamp<std::size_t>(pieceSize, 1, resultSize));
}

bool postfixToInfix(std::string_view postfixExpression, const std::function<bool(std::string_view)>& write,
                    const Options& options)
{
    return postfixToInfix(postfixExpression, write, options.pieceSize);
}

} // namespace pti
