/*
 * Turns failed descriptor calls into exceptions built from errno, except a broken pipe on writing,
 * which becomes a return value.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace files {
namespace {

[[noreturn]] void fail(const char* what)
{
    // Reads errno, so nothing that may change it can run between the failed call and this one.
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

int aboveStandard(int fd)
{
    if (fd < 0)
        fail("open");
    if (fd > STDERR_FILENO)
        return fd;
    // Takes the lowest free number from 3 up: with 3 and 4 in use, 5.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        fail("fcntl");
    ::close(fd);
    return moved;
}

int memoryFile(const char* name, std::string_view contents)
{
    const int fd = aboveStandard(::memfd_create(name, MFD_CLOEXEC));
    writeAll(fd, contents);
    // Writing left the offset at the end, where a reader would find nothing.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        fail("lseek");
    return fd;
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)
                return false;
            fail("write");
        }
        // After 3 of 10 bytes, the next call sends the remaining 7.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string readAll(int fd)
{
    // Moves the offset that duplicates of `fd` share; a pipe cannot seek and throws here.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        fail("lseek");
    std::string data;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("read");
        }
        if (n == 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace files
