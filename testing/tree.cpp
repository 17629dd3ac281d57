#include "tree.hpp"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace {

bool isOperatorByte(char c)
{
    switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string treePostfixToInfix(const std::string& postfixExpression)
{
    const std::string& text = postfixExpression;
    // Node i is the token at position i; an operator's children are the two
    // entries it takes off the stack of complete subexpressions.
    std::vector<std::size_t> left(text.size());
    std::vector<std::size_t> right(text.size());
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isOperatorByte(text[i])) {
            stack.push_back(i);
            continue;
        }
        if (stack.size() < 2)
            throw std::invalid_argument("operator '" + std::string(1, text[i]) + "' at position " +
                                        std::to_string(i + 1) + " has fewer than two operands");
        right[i] = stack.back();
        stack.pop_back();
        left[i] = stack.back();
        stack.back() = i;
    }
    if (stack.empty())
        throw std::invalid_argument("empty expression");

    // The last entry is the result; the entries below it are left over. Its
    // in-order walk, with a "(" before and a ")" after each operator's pair,
    // an explicit stack of what is still to be written.
    struct Step {
        std::size_t node;
        enum { Visit, Symbol, Close } what;
    };
    std::string infix;
    std::vector<Step> todo{{stack.back(), Step::Visit}};
    while (!todo.empty()) {
        const Step step = todo.back();
        todo.pop_back();
        const char c = text[step.node];
        if (step.what == Step::Close) {
            infix += ')';
        } else if (step.what == Step::Symbol || !isOperatorByte(c)) {
            infix += c;
        } else {
            infix += '(';
            todo.push_back({step.node, Step::Close});
            todo.push_back({right[step.node], Step::Visit});
            todo.push_back({step.node, Step::Symbol});
            todo.push_back({left[step.node], Step::Visit});
        }
    }
    return infix;
}
