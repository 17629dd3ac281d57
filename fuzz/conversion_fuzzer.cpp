// Both entry points of the conversion against the string-stack reference on
// arbitrary bytes: the same result for every valid word, the same error at the
// same position for every other. The streaming one takes its piece size from
// the first byte, and must write nothing before an error, no empty piece and
// none above the piece size.
#include "expect.hpp"
#include <postfix_to_infix.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// 0 to 15 (0 behaves as 1) for a first byte below 0x80, else the default.
std::size_t pieceSizeFor(const std::string& word)
{
    const auto first = word.empty() ? 0u : static_cast<unsigned char>(word[0]);
    return first < 0x80 ? first % 16 : std::size_t{1} << 16;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string word(reinterpret_cast<const char*>(data), size);
    const std::string expected = expectedOutcome(word);

    const auto viaString = [](const std::string& text) { return pti::postfixToInfix(text); };
    require(outcome(viaString, word) == expected, "string conversion differs from the reference");

    requireStreamed(word, pieceSizeFor(word), expected, "streamed conversion differs from the reference");
    return 0;
}
