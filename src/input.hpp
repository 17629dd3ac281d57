#pragma once

// The program's input: the first word of a descriptor. A regular file is used
// where it lies, mapped read-only from the descriptor's offset; anything else
// (a pipe, a terminal, a file that cannot be mapped, what one read takes
// whole) is read into a buffer.

#include <cstddef>
#include <string_view>

// Not errnos: the word ran to the end of a line that the terminal may have
// cut short; the input file shrank while it was read.
inline constexpr int lineCut = -1;
inline constexpr int inputChanged = -2;

// The word read by readInput, and the memory that holds it.
class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

    std::string_view word() const noexcept { return word_; }

    // True when the word lies in a mapping of the file; then its operators
    // are counted too.
    bool mapped() const noexcept { return mapping_ != nullptr; }
    std::size_t operators() const noexcept { return operators_; }

    // Drops the mapped pages that lie wholly inside [first, last) of the word
    // from the process's memory; the file keeps them, and a read of them
    // later maps them again. Nothing for a word that is not mapped.
    void letGo(std::size_t first, std::size_t last) const noexcept;

    // Calls `body()` and returns true, or returns false as soon as a read of
    // the mapping finds the file cut short meanwhile (by another process):
    // `body` is then left where it stood, its objects not destroyed, so that
    // it must own no memory, and hold no lock, of its own. Calls `body()`
    // alone for a word that is not mapped.
    template <typename Body>
    bool guarded(Body&& body) const
    {
        return runGuarded([](void* context) { (*static_cast<Body*>(context))(); }, &body);
    }

    // Calls `body()` with a read of the mapping, on any thread, that finds
    // the file cut short meanwhile reading 0 bytes where the file's bytes
    // were, and `cut()` true from then on: for a body that runs threads,
    // which must let nothing read from the word go out once `cut()` is
    // true. Returns `!cut()`.
    template <typename Body>
    bool patched(Body&& body) const
    {
        return runPatched([](void* context) { (*static_cast<Body*>(context))(); }, &body);
    }
    bool cut() const noexcept;

private:
    friend int readInput(int input, Input& into, unsigned threads) noexcept;
    friend int mapInput(int input, Input& into, unsigned threads) noexcept;

    bool runGuarded(void (*call)(void*), void* context) const;
    bool runPatched(void (*call)(void*), void* context) const;

    std::string_view word_{};
    std::size_t operators_ = 0;
    char* buffer_ = nullptr; // a read word's buffer, from malloc
    char* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    std::size_t wordOffset_ = 0; // of the word's first byte from the mapping's
};

// Reads the first word of `input` into `into`: leading blanks, tabs, line
// feeds, vertical tabs, form feeds and carriage returns are skipped, and the
// next one of them, or the end of the input, ends the word. Every other byte
// belongs to it. Returns 0, the errno of a failed read, ENOMEM when the word
// cannot be stored whole, `lineCut` when `input` is a terminal and the word
// reaches the end of a line as long as the terminal passes, so that its end
// may be lost, or `inputChanged` when a mapped file shrank under the scan.
//
// Either way the descriptor's offset ends where reads of 64 KiB from it, up
// to the one that holds the word's end, leave it, so that whoever reads
// `input` next finds the same rest as before.
//
// A mapped file's scan runs on up to `threads` threads.
int readInput(int input, Input& into, unsigned threads = 1) noexcept;
