// The string entry point: the result written inside the text's own buffer.

#include "checking_scan.hpp"

#include <postfix_to_infix.hpp>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace pti {

std::string postfixToInfix(std::string postfixExpression)
{
    std::string& text = postfixExpression;
    const std::size_t n = text.size();
    if (n == 0)
        throw std::invalid_argument("empty expression");
    const std::size_t k = detail::checkedOperatorCount(text);

    // The result is written backwards, from its last character to its first,
    // while the word is read backwards from its last token. Read that way, the
    // word lists each operator before its right and then its left operand, so
    // an operator yields ")" when it is reached, itself once its right operand
    // is complete, and "(" once its left operand is. The write position starts
    // 2k characters ahead of the read position and loses at most two of them
    // per operator read, so it never overtakes the unread input and the text
    // is converted inside its own, enlarged buffer.
    text.resize(n + 2 * k);
    char* const out = text.data();

    // The operators still waiting for an operand, innermost on top: an
    // operator character while its right operand is being read, "(" once it
    // waits for its left one. st[0] is a sentinel that is neither. Only the
    // pages that are used become resident.
    const std::unique_ptr<char[]> st(new char[k + 1]);
    char* const bottom = st.get();
    char* top = bottom;
    *bottom = '\0';

    const char* read = out + n;
    char* write = out + n + 2 * k;
    while (read != out) {
        const char c = *--read;
        if (isOperator(c)) {
            *--write = ')';
            *++top = c;
            continue;
        }
        *--write = c;
        while (*top == '(') {
            *--write = '(';
            --top;
        }
        if (top == bottom)
            break; // the last complete expression is written; the rest is left over
        *--write = *top;
        *top = '(';
    }

    if (write != out) {
        const auto length = static_cast<std::size_t>(out + text.size() - write);
        std::memmove(out, write, length);
        text.resize(length);
    }
    return postfixExpression;
}

std::string postfixToInfix(std::string_view postfixExpression)
{
    // The copy is made once, into a buffer with room for the whole result,
    // so that the conversion in place does not grow it again. The text is
    // checked twice, here for its size and there as always: a scan of the
    // text, against the conversion's two passes over it and the result.
    if (postfixExpression.empty())
        throw std::invalid_argument("empty expression");
    const std::size_t k = detail::checkedOperatorCount(postfixExpression);
    std::string text;
    text.reserve(postfixExpression.size() + 2 * k);
    text.assign(postfixExpression);
    return postfixToInfix(std::move(text));
}

} // namespace pti
