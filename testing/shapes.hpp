#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Generated postfix expressions of the shapes that stress a converter, and
// their infix forms computed by an independent method.
namespace shapes {

// The shape names: "left" (a chain that nests to the left, ab+c+d+...),
// "right" (abcd...+++), "balanced" (a complete binary tree) and "random" (a
// random valid expression). Each yields one valid expression of `length`
// characters when `length` is odd, and of `length` - 1 when it is even (a
// valid expression has one operand more than operators), with operands
// cycling through letters and operators through those of alphabet.hpp.
bool known(std::string_view shape);
std::string generate(std::string_view shape, std::size_t length, std::uint64_t seed = 1);

// The infix form of a valid postfix expression that leaves one entry, built
// from an explicit tree of the expression: linear, and unlike the converter.
std::string infixByTree(const std::string& postfix);

} // namespace shapes
