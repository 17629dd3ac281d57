// The whole read-convert-print path on arbitrary bytes as standard input:
// only the first word counts, and whitespace ends it.
#include "dialogue.hpp"
#include "expect.hpp"
#include "files.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool isSpace(char c)
{
    // A NUL or a byte from 0x80 up is no whitespace here, so it stays part of the word.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t first = 0;
    while (first < input.size() && isSpace(input[first]))
        ++first;
    std::size_t last = first;
    while (last < input.size() && !isSpace(input[last]))
        ++last;
    // For " ab+ c" first is 1 and last is 4, which gives "ab+". With nothing but whitespace both
    // equal the size, where substr is still valid and gives the empty word.
    const std::string word(input.substr(first, last - first));

    std::string out = "Enter postfix expression: \n";
    std::string err;
    const std::string outcome = word.empty() ? "error: no postfix expression was entered" : expectedOutcome(word);
    // The outcome is one string for both cases, told apart by its prefix; substr(7) drops the 7
    // characters of "error: ". The prompt stays in `out` either way, so it is expected before an
    // error too.
    if (outcome.starts_with("error: "))
        err = "postfix-to-infix: " + outcome.substr(7) + "\n";
    else
        out += "Infix expression: " + outcome + "\n";

    const int in = files::memoryFile("stdin", input);
    const int output = files::memoryFile("stdout");
    const int error = files::memoryFile("stderr");
    const int status = runDialogue(in, output, error);
    require(status == (err.empty() ? 0 : 1), "exit status");
    require(files::readAll(output) == out, "standard output");
    require(files::readAll(error) == err, "standard error");
    for (const int fd : {in, output, error})
        ::close(fd);
    return 0;
}
