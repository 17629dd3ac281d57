#pragma once

#include <cstddef>

// The program's whole dialogue on three open file descriptors: writes the
// prompt to `output`, reads the first whitespace-delimited word from `input`,
// and writes an end-of-line and then the labelled infix expression. Returns
// the exit status: 0, or 1 after one "postfix-to-infix: ..." line on `errorOutput`
// for an empty or malformed expression, a failed read or write, or memory
// that ran out. Throws nothing.
int runDialogue(int input, int output, int errorOutput) noexcept;

// For tests: the word's buffer is never larger than this; a larger one is
// refused as when the memory has run out. Lowered, it acts out a limit on
// the address space where none can be set, as under the sanitizers.
extern std::size_t largestWordBuffer;
