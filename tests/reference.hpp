#pragma once

#include <stdexcept>
#include <string>

// The plain string-stack method: one string per stack entry, copied at every
// operator, so quadratic on long chains. It is the yardstick of correctness
// for the tests, the fuzzers and the benchmark, and throws the same
// std::invalid_argument messages as postfixToInfix.
std::string referencePostfixToInfix(const std::string& postfixExpression);

// What `convert` gives for `word` as one comparable text: its result, or
// "error: " and the message of the std::invalid_argument it throws.
template <typename Convert>
std::string outcome(Convert convert, const std::string& word)
{
    try {
        return convert(word);
    } catch (const std::invalid_argument& e) {
        return std::string("error: ") + e.what();
    }
}
