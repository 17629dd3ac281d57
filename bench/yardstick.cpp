// The hold-all yardstick: reads the whole of standard input into memory and
// writes back as many bytes as the converter does, the least that any
// converter can do, since the first byte of its result can depend on the last
// byte of its input.
#include <cstddef>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

bool writeAll(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main()
{
    std::string text;
    text.reserve(1 << 20);
    for (;;) {
        if (text.size() == text.capacity())
            text.reserve(2 * text.capacity());
        const std::size_t room = text.capacity() - text.size();
        const std::size_t old = text.size();
        text.resize(text.capacity());
        const ssize_t got = ::read(STDIN_FILENO, text.data() + old, room);
        if (got <= 0) {
            text.resize(old);
            break;
        }
        text.resize(old + static_cast<std::size_t>(got));
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::size_t operators = 0;
    for (const char c : text)
        operators += c == '+' || c == '-' || c == '*' || c == '/';
    text.append(2 * operators, ')');
    const std::string prompt = "Enter postfix expression: \nInfix expression: ";
    if (!writeAll(prompt.data(), prompt.size()) || !writeAll(text.data(), text.size()) || !writeAll("\n", 1)) {
        std::perror("yardstick: write error");
        return 1;
    }
    return 0;
}
