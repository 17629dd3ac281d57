// The whole read-convert-print path on arbitrary bytes as standard input:
// only the first word counts, and whitespace ends it.
#include "dialogue.hpp"
#include "expect.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

int memoryFile(const std::uint8_t* data, std::size_t size)
{
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    require(fd >= 0, "memfd_create");
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        require(n > 0, "write");
        done += static_cast<std::size_t>(n);
    }
    require(::lseek(fd, 0, SEEK_SET) == 0, "lseek");
    return fd;
}

std::string contents(int fd)
{
    std::string text;
    require(::lseek(fd, 0, SEEK_SET) == 0, "lseek");
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

bool isSpace(char c)
{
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
    const std::string word(input.substr(first, last - first));

    std::string out = "Enter postfix expression: \n";
    std::string err;
    const std::string outcome = word.empty() ? "error: no postfix expression was entered" : expectedOutcome(word);
    if (outcome.starts_with("error: "))
        err = "postfix-to-infix: " + outcome.substr(7) + "\n";
    else
        out += "Infix expression: " + outcome + "\n";

    const int in = memoryFile(data, size);
    const int output = memoryFile(nullptr, 0);
    const int error = memoryFile(nullptr, 0);
    const int status = runDialogue(in, output, error);
    ::close(in);
    require(status == (err.empty() ? 0 : 1), "exit status");
    require(contents(output) == out, "standard output");
    require(contents(error) == err, "standard error");
    return 0;
}
