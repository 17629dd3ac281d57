/*
 * Scans the text once with a stack of finished infix strings: an operand is pushed as it is, and
 * an operator replaces the top two entries with their parenthesized join.
 */
#include "reference.hpp"

#include "alphabet.hpp"

#include <stack>
#include <stdexcept>

using alphabet::isOperator;

std::string referencePostfixToInfix(const std::string& postfixExpression)
{
    std::stack<std::string> st;
    for (std::size_t i = 0; i < postfixExpression.size(); ++i) {
        const char c = postfixExpression[i];
        if (!isOperator(c)) {
            st.push(std::string(1, c));
            continue;
        }
        if (st.size() < 2)
            throw std::invalid_argument("operator '" + std::string(1, c) + "' at position " + std::to_string(i + 1) +
                                        " has fewer than two operands");
        // The right operand was pushed last, so it comes off first: ab- gives (a-b).
        const std::string operand2 = st.top();
        st.pop();
        const std::string operand1 = st.top();
        st.pop();
        st.push("(" + operand1 + c + operand2 + ")");
    }
    if (st.empty())
        throw std::invalid_argument("empty expression");
    return st.top();
}
