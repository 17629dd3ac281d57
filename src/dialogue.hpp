#pragma once

#include <string>

// The program's whole dialogue on three open file descriptors: writes the
// prompt to `output`, reads the first whitespace-delimited word from `input`,
// and writes an end-of-line and then the labelled infix expression. Returns
// the exit status: 0, or 1 after one "postfix-to-infix: ..." line on `error`
// for an empty or malformed expression, a failed read or write, or memory
// that ran out. Throws nothing.
int runDialogue(int input, int output, int error) noexcept;

// Reads the first word of `input` into `word`: leading blanks, tabs, line
// feeds, vertical tabs, form feeds and carriage returns are skipped, and the
// next one of them, or the end of the input, ends the word. Every other byte
// belongs to it. Returns 0, the errno of a failed read, or ENOMEM when the
// word cannot be stored whole. Throws nothing.
int readWord(int input, std::string& word) noexcept;
