#pragma once

#include <string>

// The plain string-stack method: one string per stack entry, copied at every
// operator, so quadratic on long chains. It is the yardstick of correctness
// for the tests, the fuzzers and the benchmark, and throws the same
// std::invalid_argument messages as postfixToInfix.
std::string referencePostfixToInfix(const std::string& postfixExpression);
