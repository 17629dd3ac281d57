#pragma once

// The library needs C++17 or later: std::string_view in its interface, and
// inline variables and nested namespaces in its sources.
#if __cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#error "postfix_to_infix.hpp needs C++17 or later: compile with -std=c++17, or a later standard"
#else // the rest of the header, left out after the error so that it is the only one

// PTI_VERSION_MAJOR, PTI_VERSION_MINOR, PTI_VERSION_PATCH and PTI_VERSION,
// the library's version as one number (20100 for 2.1.0). Releases before
// 2.1 define none of them; those before 2.0 declared the functions below in
// the global namespace.
#include "postfix_to_infix_version.hpp"

#include <cstddef>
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
    // the one before.
    const auto code = static_cast<unsigned char>(c);
    return ((code & 0xFE) == '*') | ((code | 2) == '/');
}

// Converts a postfix expression, one token per byte, into the fully
// parenthesised infix expression: every operator application is enclosed in
// exactly one pair of parentheses, operands keep their order, and when several
// complete expressions are left over, the last one is the result.
//
// Throws std::invalid_argument when there is nothing to convert, with a
// message for the user: "empty expression" for the empty text, or, for the
// first operator that meets fewer than two operands, "operator '+' at
// position 4 has fewer than two operands" (positions count bytes from 1).
// Any other text converts. Throws std::bad_alloc or std::length_error when
// the result cannot be stored.
//
// Linear time at any length. The text is converted inside its own buffer,
// grown to the n + 2k bytes of the result (n bytes, k of them operators), so
// handing the argument over by move costs no copy; beyond that it needs one
// byte per operator that is pending at once. Where the whole result is not
// needed at once, the streamed form below needs less.
std::string postfixToInfix(std::string postfixExpression);

// The same, for text held elsewhere: it is copied once, into the result's
// buffer. A std::string argument, moved or not, takes the form above.
std::string postfixToInfix(std::string_view postfixExpression);

// The same, for a string literal or another null-terminated string, which
// would otherwise convert to either of the two forms above.
inline std::string postfixToInfix(const char* postfixExpression)
{
    return postfixToInfix(std::string_view(postfixExpression));
}

// The same conversion, streamed: writes the infix expression of
// `postfixExpression` in order to `write`, in pieces of at most `pieceSize`
// bytes (0 is taken as 1), and holds one piece of the result at a time: the
// whole of it only when it is no longer than `pieceSize`. A piece is valid
// only during the call of `write` that receives it: a `write` that keeps its
// text copies it. Returns true once the whole result is written, or false as
// soon as `write` returns false, with no further call.
//
// Throws std::invalid_argument as above, and std::bad_alloc when the working
// memory cannot be had, both before the first call of `write`; whatever
// `write` throws passes through. The text is only read.
//
// Linear time at any length; besides the piece and a few KiB, it needs about
// two thirds of a byte per operand of the text, and up to half a byte per
// operator where operands have many "(".
bool postfixToInfix(std::string_view postfixExpression, const std::function<bool(std::string_view)>& write,
                    std::size_t pieceSize = std::size_t{1} << 16);

// How the streamed conversion below may run.
struct Options {
    // The pieces' size, as `pieceSize` above: 0 is taken as 1.
    std::size_t pieceSize = std::size_t{1} << 16;
    // The threads it may use, the calling one included: 0 and 1 mean the
    // calling thread alone. A word of one chunk uses one.
    unsigned threads = 1;
    // The bytes of the word that a thread takes at a time, rounded up to a
    // multiple of 64; 0 for the library's choice, 128 KiB, with which words
    // shorter than 1 MiB use one thread, and so do the passes that more
    // threads would not make faster: a right chain's backward pass, and a
    // chain's forward pass. Tests set it small.
    std::size_t chunkSize = 0;
};

// The streamed conversion on up to `options.threads` threads: the same
// result, written to `write` in order, in pieces of at most
// `options.pieceSize` bytes; on more than one thread, of at most 1 MiB too,
// and shorter where a thread's part of the result ends. `write` is called on the calling thread only,
// never again once it has returned false, and every other thread has ended
// before the call returns or throws. Errors for the text still come before
// the first piece; whatever `write` throws passes through once the threads
// have ended, and std::bad_alloc in any thread reaches the caller as
// std::bad_alloc. Where a thread cannot be started, it converts on those it
// has. Besides the memory above, each thread holds a few pieces of the
// result at a time.
bool postfixToInfix(std::string_view postfixExpression, const std::function<bool(std::string_view)>& write,
                    const Options& options);

} // namespace pti

#endif // C++17 or later
