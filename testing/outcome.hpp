#pragma once

#include <stdexcept>
#include <string>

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
