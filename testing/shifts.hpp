#pragma once

#include "alphabet.hpp"

#include <cstddef>
#include <string>

// Text put before a word, or after it, to move the word through a block.
namespace shifts {

// 1 to mostShift bytes before a word, or after it, put the word, or its end,
// at every offset of a 64-byte block, and past a first and a second block
// boundary.
inline constexpr std::size_t mostShift = 143;

// `count` operands from the cycle of every operand byte, starting at
// `count`'s own place in it: so the leftovers of one count or another begin
// with every byte value that is no operator.
inline std::string operandsFromTheCycle(std::size_t count)
{
    std::string operands;
    for (std::size_t i = 0; i < count; ++i)
        operands += alphabet::operandAt(count + i);
    return operands;
}

// `count` operators in turn.
inline std::string operatorsInTurn(std::size_t count)
{
    std::string operators;
    for (std::size_t i = 0; i < count; ++i)
        operators += alphabet::operatorAt(i);
    return operators;
}

} // namespace shifts
