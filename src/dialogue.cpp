#include "dialogue.hpp"

#include "block.hpp"
#include "output.hpp"

#include <postfix_to_infix.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

std::size_t largestWordBuffer = SIZE_MAX;

namespace {

constexpr std::string_view programName = "postfix-to-infix: ";

// Reads of at most this many bytes: what follows the word in the same read is
// taken from the input but never used.
constexpr std::size_t readSize = std::size_t{1} << 16;

// The result goes out in pieces of this size, so that it is never held whole.
constexpr std::size_t pieceSize = std::size_t{1} << 18;

// The most of a line that a terminal in canonical mode passes on: Linux's
// line discipline keeps 4095 bytes and the end-of-line, and drops what is
// typed or pasted beyond them.
constexpr std::size_t terminalLine = 4095;

// Not an errno: the word ran to the end of a line that the terminal may have
// cut short.
constexpr int lineCut = -1;

// Every byte of a long word passes through findSpace, which looks at 16 or
// eight at a time.
using pti::detail::isSpace;
using pti::detail::block::findSpace;

template <std::size_t count>
int writeAll(int fd, const std::string_view (&parts)[count]) noexcept
{
    iovec pieces[count];
    for (std::size_t i = 0; i < count; ++i)
        pieces[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
    return writeAll(fd, pieces, pieces + count);
}

// Writes one "postfix-to-infix: ..." line to `errorOutput` and returns exit
// status 1. Nothing is allocated, so this works when memory has run out.
template <typename... Text>
int fail(int errorOutput, Text... text) noexcept
{
    const std::string_view parts[] = {programName, std::string_view(text)..., "\n"};
    writeAll(errorOutput, parts); // nowhere is left to report a failure of its own
    return 1;
}

int failWrite(int errorOutput, int writeErrno) noexcept
{
    return fail(errorOutput, "write error: ", std::strerror(writeErrno));
}

// Asks for large pages for the memory at [at, at + size), so that filling it
// takes a fault for every 2 MiB instead of every 4 KiB. Only a hint: where
// the system gives none, nothing changes. The range is widened to whole
// pages: a block this large is mapped on its own as a rule, and where it
// shares a page, the hint for the neighbour's part is as harmless.
void adviseLargePages(void* at, std::size_t size) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t page = 4096;
    if (size < (std::size_t{4} << 20))
        return;
    const auto first = reinterpret_cast<std::uintptr_t>(at) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(at) + size + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)at;
    (void)size;
#endif
}

// malloc and realloc for the word's buffer, which refuse what is above
// largestWordBuffer as they refuse what the memory cannot hold.
char* allocateWordBuffer(std::size_t size) noexcept
{
    return size > largestWordBuffer ? nullptr : static_cast<char*>(std::malloc(size));
}

char* growWordBuffer(char* buffer, std::size_t size) noexcept
{
    return size > largestWordBuffer ? nullptr : static_cast<char*>(std::realloc(buffer, size));
}

constexpr auto freeBuffer = [](char* buffer) noexcept { std::free(buffer); };
using Buffer = std::unique_ptr<char, decltype(freeBuffer)>;

// True when `input` is a terminal that passes whole lines only, each cut to
// `terminalLine` bytes.
bool isLineTerminal(int input) noexcept
{
#if defined(__linux__)
    termios mode;
    return ::tcgetattr(input, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
#else
    (void)input;
    return false;
#endif
}

// What is left of `input` when it is a regular file, so that the word can be
// read into a buffer of its final size; otherwise 0.
std::size_t bytesLeft(int input) noexcept
{
    struct stat status;
    if (::fstat(input, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    const off_t offset = ::lseek(input, 0, SEEK_CUR);
    if (offset < 0 || offset > status.st_size)
        return 0;
    return static_cast<std::size_t>(status.st_size - offset);
}

// Reads the first word of `input` into `buffer`, where it fills
// [word, word + length): leading blanks, tabs, line feeds, vertical tabs,
// form feeds and carriage returns are skipped, and the next one of them, or
// the end of the input, ends the word. Every other byte belongs to it.
// Returns 0, the errno of a failed read, ENOMEM when the word cannot be
// stored whole, or `lineCut` when `input` is a terminal and the word reaches
// the end of a line as long as the terminal passes, so that its end may be
// lost.
//
// The buffer grows by realloc, which moves a large block by remapping its
// pages instead of copying them, so that a word of unknown length costs no
// more memory than itself.
int readWord(int input, Buffer& buffer, const char*& word, std::size_t& length) noexcept
{
    const std::size_t known = bytesLeft(input);
    const bool terminal = known == 0 && isLineTerminal(input);
    std::size_t capacity = std::max(known + 1, readSize);
    buffer.reset(allocateWordBuffer(capacity));
    if (!buffer) {
        capacity = readSize; // the hint only saves growing; the word may still fit
        buffer.reset(allocateWordBuffer(capacity));
        if (!buffer)
            return ENOMEM;
    }
    // A file's bytes are read throughout, as a rule: into large pages, which
    // take far fewer faults. A buffer that grows keeps small ones, which
    // become resident only as far as it is filled.
    if (capacity == known + 1)
        adviseLargePages(buffer.get(), capacity);
    std::size_t first = 0; // where the word starts, once it has
    std::size_t size = 0;  // bytes kept: none until the word starts, then it and the blanks before it
    for (;;) {
        // A terminal's line comes in one read when the room left holds it.
        if (size == capacity || (terminal && capacity - size <= terminalLine)) {
            if (capacity > SIZE_MAX / 2)
                return ENOMEM;
            char* const grown = growWordBuffer(buffer.get(), 2 * capacity);
            if (grown == nullptr)
                return ENOMEM;
            buffer.release();
            buffer.reset(grown);
            capacity *= 2;
        }
        char* const data = buffer.get();
        const ssize_t got = ::read(input, data + size, std::min(capacity - size, readSize));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        const char* from = data + size;
        const char* const last = from + got;
        if (size == 0) {
            from = std::find_if_not(from, last, isSpace);
            if (from == last)
                continue; // only blanks so far: nothing to keep
            first = static_cast<std::size_t>(from - data);
        }
        const char* const end = findSpace(from, last);
        if (terminal) {
            // Each read is one line, with its end-of-line unless Ctrl-D ended it.
            const char* const lineEnd = last[-1] == '\n' ? last - 1 : last;
            if (lineEnd - (data + size) >= static_cast<std::ptrdiff_t>(terminalLine) && end >= lineEnd)
                return lineCut;
        }
        size = static_cast<std::size_t>(end - data);
        if (end != last)
            break;
    }
    word = buffer.get() + first;
    length = size - first;
    return 0;
}

} // namespace

int runDialogue(int input, int output, int errorOutput) noexcept
{
    if (const int writeErrno = writeAll(output, {"Enter postfix expression: "}))
        return failWrite(errorOutput, writeErrno);

    Buffer buffer;
    const char* word = nullptr;
    std::size_t length = 0;
    const int readErrno = readWord(input, buffer, word, length);
    const int newlineErrno = writeAll(output, {"\n"});
    // A read that failed is reported before an end-of-line that could not be
    // written after it: the first failure is the one to act on.
    if (readErrno == ENOMEM)
        return fail(errorOutput, "memory exhausted");
    if (readErrno != 0 && readErrno != lineCut)
        return fail(errorOutput, "read error: ", std::strerror(readErrno));
    if (newlineErrno != 0)
        return failWrite(errorOutput, newlineErrno);
    if (readErrno == lineCut)
        return fail(errorOutput, "the terminal passes at most 4095 characters of a line; "
                                 "enter a longer expression through a pipe or a file");
    if (length == 0)
        return fail(errorOutput, "no postfix expression was entered");
    const std::string_view postfixExpression(word, length);

    // The label goes out with the first piece, which comes only once the word
    // is known to be good and the memory for the conversion is had.
    bool labelWritten = false;
    int writeErrno = 0;
    const auto writePiece = [&](std::string_view piece) {
        const std::string_view label = labelWritten ? "" : "Infix expression: ";
        labelWritten = true;
        writeErrno = writeAll(output, {label, piece});
        return writeErrno == 0;
    };
    try {
        if (!pti::postfixToInfix(postfixExpression, writePiece, pieceSize))
            return failWrite(errorOutput, writeErrno);
    } catch (const std::invalid_argument& bad) {
        return fail(errorOutput, bad.what());
    } catch (const std::bad_alloc&) {
        return fail(errorOutput, "memory exhausted");
    } catch (const std::length_error&) {
        return fail(errorOutput, "memory exhausted");
    }
    if (const int lastErrno = writeAll(output, {"\n"}))
        return failWrite(errorOutput, lastErrno);
    return 0;
}
