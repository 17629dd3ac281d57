// The streamed entry points: the operators counted, then the passes.

#include "checking_scan.hpp"
#include "threaded.hpp"

#include <postfix_to_infix.hpp>

#include <stdexcept>

namespace pti {

bool postfixToInfix(std::string_view postfixExpression, const std::function<bool(std::string_view)>& write,
                    const Options& options)
{
    // An empty text must stop here: writeInfixThreaded clamps the piece size to between 1 and the
    // result's largest size, which would be 0.
    if (postfixExpression.empty())
        throw std::invalid_argument("empty expression");
    return detail::writeInfixThreaded(postfixExpression, detail::uncheckedOperatorCount(postfixExpression), write,
                                      options);
}

bool postfixToInfix(std::string_view postfixExpression, const std::function<bool(std::string_view)>& write,
                    std::size_t pieceSize)
{
    // One thread and, by the 0, the library's own chunk size; a `pieceSize` of 0 is later raised
    // to 1.
    return postfixToInfix(postfixExpression, write, Options{pieceSize, 1, 0});
}

} // namespace pti
