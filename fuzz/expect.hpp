#pragma once

#include "outcome.hpp"
#include "reference.hpp"
#include <postfix_to_infix.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// What a conversion must give, by the reference: its result, or its error.
inline std::string expectedOutcome(const std::string& word)
{
    return outcome(referencePostfixToInfix, word);
}

// Fuzzers abort on a difference, so that libFuzzer records the input.
inline void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// Checks the streamed conversion of `word`, in pieces of at most `pieceSize`
// bytes (0 counts as 1), against `expected`: no empty piece and none above the
// size, nothing written before an error, true once all is written, and then
// the same outcome; `differs` says what a difference is. Returns the number
// of calls of `write`.
inline std::size_t requireStreamed(const std::string& word, std::size_t pieceSize, const std::string& expected,
                                   const char* differs)
{
    const std::size_t most = std::max<std::size_t>(pieceSize, 1);
    std::string joined;
    std::size_t calls = 0;
    const auto write = [&joined, &calls, most](std::string_view piece) {
        require(!piece.empty() && piece.size() <= most, "piece size");
        joined += piece;
        ++calls;
        return true;
    };
    const auto viaStream = [&](const std::string& text) {
        require(pti::postfixToInfix(text, write, pieceSize), "streamed conversion returned false");
        return joined;
    };
    const std::string streamed = outcome(viaStream, word);
    require(!streamed.starts_with("error: ") || joined.empty(), "pieces written before an error");
    require(streamed == expected, differs);
    return calls;
}
