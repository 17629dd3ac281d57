// The hold-all yardstick: reads the whole of standard input into memory and
// writes back as many bytes as the converter does, the least that any
// converter can do, since the first byte of its result can depend on the last
// byte of its input.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

int outOfMemory()
{
    std::fputs("yardstick: memory exhausted\n", stderr);
    return 1;
}

} // namespace

int main()
{
    // A plain buffer, never cleared, grown by realloc, which moves large
    // blocks by remapping their pages rather than copying them: the least
    // work that holding the whole input takes.
    std::size_t capacity = std::size_t{1} << 20;
    std::size_t size = 0;
    char* text = static_cast<char*>(std::malloc(capacity));
    for (;;) {
        if (size == capacity)
            text = static_cast<char*>(std::realloc(text, capacity *= 2));
        if (text == nullptr)
            return outOfMemory();
        const ssize_t got = ::read(STDIN_FILENO, text + size, capacity - size);
        if (got < 0) {
            std::perror("yardstick: read error");
            return 1;
        }
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    while (size > 0 && text[size - 1] == '\n')
        --size;
    // Counted without branches, so that random text costs no more than any.
    std::size_t operators = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        operators += static_cast<std::size_t>((c == '+') + (c == '-') + (c == '*') + (c == '/'));
    }
    const std::size_t length = size + 2 * operators;
    if (length > capacity && (text = static_cast<char*>(std::realloc(text, length))) == nullptr)
        return outOfMemory();
    std::memset(text + size, ')', length - size);
    const char prompt[] = "Enter postfix expression: \nInfix expression: ";
    const bool written = writeAll(prompt, sizeof prompt - 1) && writeAll(text, length) && writeAll("\n", 1);
    std::free(text);
    if (!written) {
        std::perror("yardstick: write error");
        return 1;
    }
    return 0;
}
