// postfixToInfix against the string-stack reference on arbitrary bytes: the
// same result for every valid word, the same error at the same position for
// every other.
#include "expect.hpp"
#include <postfix_to_infix.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string word(reinterpret_cast<const char*>(data), size);
    const auto convert = [](const std::string& text) { return postfixToInfix(text); };
    require(outcome(convert, word) == expectedOutcome(word), "conversion differs from the reference");
    return 0;
}
