#include "dialogue.hpp"

#include <postfix_to_infix.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr std::string_view programName = "postfix-to-infix: ";

bool isSpace(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Writes every byte of `parts`, in order, retrying short and interrupted
// writes. Returns 0 or the errno of the failed write.
template <std::size_t count>
int writeAll(int fd, const std::string_view (&parts)[count]) noexcept
{
    iovec pieces[count];
    for (std::size_t i = 0; i < count; ++i)
        pieces[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
    iovec* next = pieces;
    iovec* const end = pieces + count;
    while (next != end) {
        if (next->iov_len == 0) {
            ++next;
            continue;
        }
        const ssize_t written = ::writev(fd, next, static_cast<int>(end - next));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        auto left = static_cast<std::size_t>(written);
        while (next != end && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
        }
        if (next != end) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return 0;
}

// Writes one "postfix-to-infix: ..." line to `error` and returns exit status 1.
// Nothing is allocated, so this works when memory has run out.
template <typename... Text>
int fail(int error, Text... text) noexcept
{
    const std::string_view parts[] = {programName, std::string_view(text)..., "\n"};
    writeAll(error, parts); // nowhere is left to report a failure of its own
    return 1;
}

int failWrite(int error, int cause) noexcept
{
    return fail(error, "write error: ", std::strerror(cause));
}

// Room to reserve for a word whose first `buffered` bytes have been read from
// `input`: twice the most that the word can hold when `input` is a regular
// file, since the conversion grows the word in place to less than twice its
// length; otherwise 0.
std::size_t capacityHint(int input, std::size_t buffered) noexcept
{
    struct stat status;
    if (::fstat(input, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    const off_t offset = ::lseek(input, 0, SEEK_CUR);
    if (offset < 0 || offset > status.st_size)
        return 0;
    return 2 * (buffered + static_cast<std::size_t>(status.st_size - offset));
}

// Appends [first, last) to `word`, keeping the capacity at least twice the
// length so that the conversion never has to move the word; growing it by
// four keeps the copies linear in all.
void append(std::string& word, const char* first, const char* last)
{
    const auto count = static_cast<std::size_t>(last - first);
    const std::size_t length = word.size() + count;
    if (length > word.capacity() / 2)
        word.reserve(std::max(4 * length, std::size_t{1} << 16));
    word.append(first, count);
}

// Reads the first word of `input` into `word`: leading blanks, tabs, line
// feeds, vertical tabs, form feeds and carriage returns are skipped, and the
// next one of them, or the end of the input, ends the word. Every other byte
// belongs to it. Returns 0, the errno of a failed read, or ENOMEM when the
// word cannot be stored whole.
int readWord(int input, std::string& word) noexcept
{
    word.clear();
    char buffer[1 << 16];
    bool inWord = false;
    for (;;) {
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        const char* first = buffer;
        const char* const last = buffer + got;
        if (!inWord) {
            first = std::find_if_not(first, last, isSpace);
            if (first == last)
                continue;
            inWord = true;
            try {
                word.reserve(capacityHint(input, static_cast<std::size_t>(last - first)));
            } catch (const std::bad_alloc&) {
                // The hint only saves copies; the word still grows as it is read.
            } catch (const std::length_error&) {
            }
        }
        const char* const end = std::find_if(first, last, isSpace);
        try {
            append(word, first, end);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        } catch (const std::length_error&) {
            return ENOMEM;
        }
        if (end != last)
            return 0;
    }
}

} // namespace

int runDialogue(int input, int output, int error) noexcept
{
    std::string postfixExpression;
    if (const int cause = writeAll(output, {"Enter postfix expression: "}))
        return failWrite(error, cause);

    const int readError = readWord(input, postfixExpression);
    const int newlineError = writeAll(output, {"\n"});
    if (readError == ENOMEM)
        return fail(error, "memory exhausted");
    if (readError != 0)
        return fail(error, "read error: ", std::strerror(readError));
    if (newlineError != 0)
        return failWrite(error, newlineError);
    if (postfixExpression.empty())
        return fail(error, "no postfix expression was entered");

    std::string infixExpression;
    try {
        infixExpression = postfixToInfix(std::move(postfixExpression));
    } catch (const std::invalid_argument& bad) {
        return fail(error, bad.what());
    } catch (const std::bad_alloc&) {
        return fail(error, "memory exhausted");
    } catch (const std::length_error&) {
        return fail(error, "memory exhausted");
    }

    if (const int cause = writeAll(output, {"Infix expression: ", infixExpression, "\n"}))
        return failWrite(error, cause);
    return 0;
}
