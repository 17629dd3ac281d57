#pragma once

#include "outcome.hpp"
#include "reference.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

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
