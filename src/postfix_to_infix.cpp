#include "postfix_to_infix.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

[[noreturn]] void throwShortOperator(char op, std::size_t position)
{
    throw std::invalid_argument("operator '" + std::string(1, op) + "' at position " + std::to_string(position) +
                                " has fewer than two operands");
}

// Returns the number of operators in `text`, or throws for the first operator
// that finds fewer than two complete operands before it.
std::size_t countOperators(const std::string& text)
{
    // Operands on the stack after each token; an operator is short exactly
    // when it leaves fewer than one. The scan is branch-free, so random
    // expressions cost no more than regular ones; the rare bad word is scanned
    // again to find its first short operator.
    std::ptrdiff_t depth = 0;
    std::ptrdiff_t lowest = 1;
    std::size_t operators = 0;
    for (const char c : text) {
        const bool op = isOperator(c);
        operators += op;
        depth += op ? -1 : 1;
        lowest = std::min(lowest, depth);
    }
    if (lowest >= 1)
        return operators;

    depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isOperator(text[i])) {
            ++depth;
        } else if (depth < 2) {
            throwShortOperator(text[i], i + 1);
        } else {
            --depth;
        }
    }
    return operators; // not reached: the first scan found a short operator
}

} // namespace

std::string postfixToInfix(std::string postfixExpression)
{
    std::string& text = postfixExpression;
    const std::size_t n = text.size();
    if (n == 0)
        throw std::invalid_argument("empty expression");
    const std::size_t k = countOperators(text);

    // The result is written backwards, from its last character to its first,
    // while the word is read backwards from its last token. Read that way, the
    // word lists each operator before its right and then its left operand, so
    // an operator yields ")" when it is reached, itself once its right operand
    // is complete, and "(" once its left operand is. The write position stays
    // ahead of the unread input by the 2k characters still to come, so the
    // text is converted inside its own, enlarged buffer.
    text.resize(n + 2 * k);
    char* const out = text.data();

    // The operators still waiting for an operand, innermost on top: an
    // operator character while its right operand is being read, "(" once it
    // waits for its left one. Only the pages that are used become resident.
    const std::unique_ptr<char[]> st(new char[k + 1]);
    std::size_t depth = 0;

    std::size_t read = n;
    std::size_t write = n + 2 * k;
    while (read > 0) {
        const char c = out[--read];
        if (isOperator(c)) {
            out[--write] = ')';
            st[depth++] = c;
            continue;
        }
        out[--write] = c;
        while (depth > 0 && st[depth - 1] == '(') {
            out[--write] = '(';
            --depth;
        }
        if (depth == 0)
            break; // the last complete expression is written; the rest is left over
        out[--write] = st[depth - 1];
        st[depth - 1] = '(';
    }

    if (write > 0) {
        std::memmove(out, out + write, text.size() - write);
        text.resize(text.size() - write);
    }
    return postfixExpression;
}
