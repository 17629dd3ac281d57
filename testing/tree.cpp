#include "tree.hpp"

#include "alphabet.hpp"

#include <cstddef>
#include <memory>
#include <stdexcept>

using alphabet::isOperator;

std::string treePostfixToInfix(const std::string& postfixExpression)
{
    const std::string& text = postfixExpression;
    const std::size_t n = text.size();
    // Node i is the token at position i; an operator's children are the two
    // entries it takes off the stack of complete subexpressions. Plain arrays
    // and indices throughout, so that a word of megabytes costs a few passes.
    const auto left = std::make_unique_for_overwrite<std::size_t[]>(n);
    const auto right = std::make_unique_for_overwrite<std::size_t[]>(n);
    const auto stack = std::make_unique_for_overwrite<std::size_t[]>(n + 1);
    std::size_t entries = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!isOperator(text[i])) {
            stack[entries++] = i;
            continue;
        }
        if (entries < 2)
            throw std::invalid_argument("operator '" + std::string(1, text[i]) + "' at position " +
                                        std::to_string(i + 1) + " has fewer than two operands");
        right[i] = stack[--entries];
        left[i] = stack[entries - 1];
        stack[entries - 1] = i;
    }
    if (entries == 0)
        throw std::invalid_argument("empty expression");

    // The last entry is the result; the entries below it are left over. Its
    // subtree spans the tokens from its leftmost operand to it, each operator
    // adding a "(" and a ")".
    const std::size_t root = stack[entries - 1];
    std::size_t first = root;
    while (isOperator(text[first]))
        first = left[first];
    std::size_t size = 0;
    for (std::size_t i = first; i <= root; ++i)
        size += isOperator(text[i]) ? 3 : 1;

    // The in-order walk, on the stack again: each node on the path from the
    // root has one entry, the node times 4 plus what is still to be done.
    enum : std::size_t { Visit, AfterLeft, AfterRight };
    std::string infix(size, '\0');
    char* out = infix.data();
    std::size_t top = 0;
    stack[top++] = root * 4 + Visit;
    while (top > 0) {
        const std::size_t node = stack[top - 1] / 4;
        const std::size_t what = stack[top - 1] % 4;
        const char c = text[node];
        if (what == Visit && !isOperator(c)) {
            *out++ = c;
            --top;
        } else if (what == Visit) {
            *out++ = '(';
            stack[top - 1] = node * 4 + AfterLeft;
            stack[top++] = left[node] * 4 + Visit;
        } else if (what == AfterLeft) {
            *out++ = c;
            stack[top - 1] = node * 4 + AfterRight;
            stack[top++] = right[node] * 4 + Visit;
        } else {
            *out++ = ')';
            --top;
        }
    }
    return infix;
}
