#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

// The most bytes handed to one writev call: other Unix systems reject a total
// above INT_MAX, so a larger result goes out in several calls.
inline constexpr std::size_t maxWriteSize = std::size_t{1} << 30;

// The most pieces handed to one writev call: the least that every system
// takes (IOV_MAX is at least 16).
inline constexpr std::ptrdiff_t maxPieces = 16;

// After a writev of [next, end) that wrote `written` bytes: the first piece
// not yet written whole, with its base and length moved past what was
// written; `end` once all is written.
iovec* skipWritten(iovec* next, iovec* end, std::size_t written) noexcept;

// Writes every byte of [first, last), in order, retrying short and interrupted
// writes. Returns 0, or the errno of the failed write (ENOSPC when the device
// takes nothing). The pieces are used up.
int writeAll(int fd, iovec* first, iovec* last) noexcept;

// Writes every byte of [bytes, bytes + size) at `offset` of the file on
// `fd`, retrying short and interrupted writes, and leaves the file's offset
// as it is. Returns 0, or the errno of the failed write.
int placeAll(int fd, const char* bytes, std::size_t size, off_t offset) noexcept;

// Grows the pipe on `fd`, when it is one, to hold `size` bytes where the
// system allows it, so that a large result goes out in fewer writes, each
// waiting less for the reader. Anything else, or a refusal, changes nothing.
void growPipe(int fd, std::size_t size) noexcept;
