#pragma once

#include <string>

// The conversion by an explicit tree of the expression: linear in time and
// memory at any length, for every word, so that it can judge words of
// megabytes that the string-stack reference would take minutes over. The
// result and the std::invalid_argument messages are those of
// referencePostfixToInfix: the last complete expression, "empty expression",
// or the first operator from the front that meets fewer than two operands,
// at its 1-based position. It shares no code with the converter nor with the
// string-stack reference.
std::string treePostfixToInfix(const std::string& postfixExpression);
