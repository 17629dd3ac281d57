// The lean yardstick: the least that a converter holding its input can do.
// It reads the whole of standard input into memory, counts the operators,
// and writes as many bytes as the converter does (the prompt, the word's
// bytes then a ")" for each of its 2k result bytes beyond them, the
// end-of-lines) through one reused buffer, converting nothing. No converter
// can do less, since the first byte of its result can depend on the last
// byte of its input.
#include <algorithm>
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
        if (n <= 0)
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
    // blocks by remapping their pages rather than copying them.
    std::size_t capacity = std::size_t{1} << 20;
    std::size_t size = 0;
    char* text = static_cast<char*>(std::malloc(capacity));
    for (;;) {
        if (text == nullptr)
            return outOfMemory();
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

    constexpr std::size_t pieceSize = std::size_t{1} << 18;
    char* const piece = static_cast<char*>(std::malloc(pieceSize));
    if (piece == nullptr)
        return outOfMemory();
    const char prompt[] = "Enter postfix expression: \nInfix expression: ";
    bool written = writeAll(prompt, sizeof prompt - 1);
    for (std::size_t at = 0; written && at < size; at += pieceSize) {
        const std::size_t length = std::min(pieceSize, size - at);
        std::memcpy(piece, text + at, length);
        written = writeAll(piece, length);
    }
    std::memset(piece, ')', pieceSize);
    for (std::size_t left = 2 * operators; written && left > 0;) {
        const std::size_t length = std::min(pieceSize, left);
        written = writeAll(piece, length);
        left -= length;
    }
    written = written && writeAll("\n", 1);
    std::free(piece);
    std::free(text);
    if (!written) {
        std::perror("yardstick: write error");
        return 1;
    }
    return 0;
}
