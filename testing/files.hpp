#pragma once

#include <string>
#include <string_view>

// Descriptor helpers for the tests and fuzzers that run the dialogue on real
// files. Each throws std::system_error when a call fails.
namespace files {

// Returns `fd`, or a close-on-exec duplicate of it above the three standard
// descriptors (closing `fd`), since those may be closed in the test's own
// process and a child's set-up must not clobber one with another.
int aboveStandard(int fd);

// An anonymous in-memory file holding `contents`, positioned at its start,
// on a close-on-exec descriptor above the standard ones.
int memoryFile(const char* name, std::string_view contents = {});

// Writes all of `data`, retrying short and interrupted writes. Returns false
// when the reading end of a pipe has gone (EPIPE, with SIGPIPE ignored).
bool writeAll(int fd, std::string_view data);

// The whole contents of the file open on `fd`, from its start.
std::string readAll(int fd);

} // namespace files
