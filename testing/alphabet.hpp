#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The operator set and the whitespace that ends a word, as the tests, the
// fuzzers and the references know them, written down here once and nowhere
// else on their side, so that the converter's own sets are always judged
// against these: a byte added to one side alone makes every comparison that
// meets it differ.
namespace alphabet {

// The operators, in the order in which the generators cycle through them.
inline constexpr std::string_view operators = "+-*/";

constexpr bool isOperator(char c) noexcept
{
    return operators.find(c) != std::string_view::npos;
}

// The bytes that end a word: blank, tab, line feed, vertical tab, form feed
// and carriage return.
constexpr bool isWhitespace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Every other byte value, each an operand, in increasing order of code:
// what a generator draws operands from so that it meets every byte that the
// converter must not take for an operator.
inline constexpr std::array<char, 256 - operators.size()> operands = [] {
    std::array<char, 256 - operators.size()> all{};
    std::size_t next = 0;
    for (int code = 0; code < 256; ++code)
        if (!isOperator(static_cast<char>(code)))
            all[next++] = static_cast<char>(code);
    return all;
}();

// The operator at `i` of the cycle, and the operand at `i` of the cycle of
// every operand byte.
constexpr char operatorAt(std::size_t i) noexcept
{
    return operators[i % operators.size()];
}
constexpr char operandAt(std::size_t i) noexcept
{
    return operands[i % operands.size()];
}

} // namespace alphabet
