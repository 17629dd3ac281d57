#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Everything the library declares is in this namespace. The functions keep
// no state: they are safe to call from several threads at once, and from
// inside `write`.
namespace pti {

// True exactly for the four operator characters '+', '-', '*' and '/'; every
// other byte value, 0x80-0xFF included, is an operand.
constexpr bool isOperator(char c) noexcept
{
    // '*' 42 and '+' 43 differ in the last bit only, '-' 45 and '/' 47 in
    // the one before: two comparisons, and no branch in the converter's loops.
    const auto code = static_cast<unsigned char>(c);
    return ((code & 0xFE) == '*') | ((code | 2) == '/');
}

// Converts a postfix expression, one token per character, into the fully
// parenthesised infix expression: every operator application is enclosed in
// exactly one pair of parentheses, operands keep their order, and when several
// complete expressions are left over, the last one is the result.
//
// Throws std::invalid_argument for text outside that range, with a message
// for the user: "empty expression", or, for the first operator that meets
// fewer than two operands, "operator '+' at position 4 has fewer than two
// operands" (1-based). Throws std::bad_alloc or std::length_error when the
// result cannot be stored.
//
// Linear time at any length. The text is converted inside its own buffer,
// grown to the n + 2k characters of the result (k operators), so handing the
// argument over by move costs no copy; beyond that it needs one byte per
// operator that is pending at once. Where the whole result is not needed at
// once, the streamed form below needs less.
std::string postfixToInfix(std::string postfixExpression);

// The same conversion, streamed: writes the infix expression of
// `postfixExpression` in order to `write`, in pieces of at most `pieceSize`
// bytes (0 is taken as 1), and never holds the whole result. A piece is valid
// only during the call of `write` that receives it: a `write` that keeps its
// text copies it. Returns true once the whole result is written, or false as
// soon as `write` returns false, with no further call.
//
// Throws std::invalid_argument as above, and std::bad_alloc when the working
// memory cannot be had, both before the first call of `write`; whatever
// `write` throws passes through. The text is only read.
//
// Linear time at any length; besides the piece and 4 KiB, it needs five and a
// third bits per operand of the text (twelve five-bit fields to 64 bits), and
// up to four bits per operator where operands have many "(" (the counts of 7
// and more).
bool postfixToInfix(std::string_view postfixExpression, const std::function<bool(std::string_view)>& write,
                    std::size_t pieceSize = std::size_t{1} << 16);

} // namespace pti
