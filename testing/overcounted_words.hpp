#pragma once

// Valid words with more operators than a word of operands alone of the same
// length has, for the three stores that the backward pass sizes by the
// operators counted: a word of operands whose end is rewritten to one of
// these (the program's file) or counted as operands (the record's tests)
// needs room that was not had.
#include "conversion_cases.hpp"

#include <string>

namespace overcounted {

// 64 "(" for `a`, at level 2: its entry carries.
inline std::string carrying()
{
    std::string word = "xa";
    word += cases::repeated("b+", 64);
    return word += '*';
}

// 20 "(" for each of 30 `b`: a long count of 14 bits each.
inline std::string longCounts()
{
    std::string one = "b";
    one += cases::repeated("c+", 20);
    one += '*';
    return 'a' + cases::repeated(one, 30);
}

// 6,000 levels, past the window, each with 8 "(" for its first operand, so
// that the spilled levels hold long counts.
inline std::string spilledLongCounts()
{
    std::string level = cases::repeated("c+", 8);
    level += '+';
    return std::string(6001, 'a') + cases::repeated(level, 6000);
}

} // namespace overcounted
