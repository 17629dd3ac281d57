/*
 * Turns single system calls, which may write only part of what they are given, into complete
 * writes. The gathered write advances its own piece list after each call, while the placed write
 * advances a pointer, a size and an offset. Both report failure as a returned errno value.
 */
#include "output.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

iovec* skipWritten(iovec* next, iovec* end, std::size_t written) noexcept
{
    // Pieces of 5 and 7 bytes with 8 written: the first is passed, leaving 3, so the second now
    // starts 3 bytes in with 4 left. Empty pieces are passed too, even when `written` is 0.
    for (; next != end && written >= next->iov_len; ++next)
        written -= next->iov_len;
    if (next != end) {
        next->iov_base = static_cast<char*>(next->iov_base) + written;
        next->iov_len -= written;
    }
    return next;
}

int writeAll(int fd, iovec* first, iovec* last) noexcept
{
    // Skipping with 0 drops leading empty pieces, so a write of 0 bytes below cannot come from an
    // empty request.
    for (first = skipWritten(first, last, 0); first != last;) {
        // As many pieces as fit under the caps; a larger first piece goes in part.
        iovec* through = first;
        std::size_t total = 0;
        while (through != last && through - first < maxPieces && total + through->iov_len <= maxWriteSize)
            total += (through++)->iov_len;
        // No piece was gathered only if the first alone exceeds maxWriteSize.
        const ssize_t written = through == first ? ::write(fd, first->iov_base, maxWriteSize)
                                                 : ::writev(fd, first, static_cast<int>(through - first));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC; // a device that takes nothing would be retried forever
        first = skipWritten(first, last, static_cast<std::size_t>(written));
    }
    return 0;
}

int placeAll(int fd, const char* bytes, std::size_t size, off_t offset) noexcept
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, std::min(size, maxWriteSize), offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return 0;
}

void growPipe(int fd, std::size_t size) noexcept
{
#if defined(__linux__) && defined(F_SETPIPE_SZ)
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode) && ::fcntl(fd, F_GETPIPE_SZ) < static_cast<int>(size))
        ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
#else
    (void)fd;
    (void)size;
#endif
}
