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

    const std::size_t pieceSize = pieceSizeFor(word);
    std::string joined;
    const auto write = [&joined, pieceSize](std::string_view piece) {
        require(!piece.empty() && piece.size() <= std::max<std::size_t>(pieceSize, 1), "piece size");
        joined += piece;
        return true;
    };
    const auto viaStream = [&](const std::string& text) {
        require(pti::postfixToInfix(text, write, pieceSize), "streamed conversion returned false");
        return joined;
    };
    const std::string streamed = outcome(viaStream, word);
    require(!streamed.starts_with("error: ") || joined.empty(), "pieces written before an error");
    require(streamed == expected, "streamed conversion differs from the reference");
    return 0;
}
