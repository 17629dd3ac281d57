#pragma once

// The scans from the front: the count of operators, checked or not. Hidden
// from the shared library's symbols, so that its calls go to them directly.

#include <cstddef>
#include <string_view>

namespace pti::detail {

// The number of operators in `text`. Throws std::invalid_argument, with its
// 1-based position, for the first operator that meets fewer than two
// complete operands before it.
[[gnu::visibility("hidden")]] std::size_t checkedOperatorCount(std::string_view text);

// The number of operators in `text`, not checked.
[[gnu::visibility("hidden")]] std::size_t uncheckedOperatorCount(std::string_view text) noexcept;

} // namespace pti::detail
