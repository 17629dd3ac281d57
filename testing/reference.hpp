#pragma once

#include <string>

// The plain string-stack method: one string per stack entry, copied at every
// operator, so quadratic on long chains. It is the reference of correctness
// for the tests, the fuzzers and the benchmark's baseline, and throws the same
// std::invalid_argument messages as postfixToInfix. It shares no code with
// the converter, so that a fault in one cannot hide in both.
std::string referencePostfixToInfix(const std::string& postfixExpression);
