#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

// Writes pieces of output to a descriptor in order from a thread of its own,
// so that the conversion makes the next pieces while the system copies the
// last ones out. It keeps a ring of buffers: one fills while the others wait
// or are written.
// Where no thread can be started, it writes each piece at once instead.
class PieceWriter {
public:
    // For pieces of at most `capacity` bytes in all.
    PieceWriter(int fd, std::size_t capacity);
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;
    ~PieceWriter();

    // Queues `head` and then `tail` as one piece, copied. Returns false once a
    // write has failed: from then on nothing more is written.
    bool put(std::string_view head, std::string_view tail) noexcept;

    // Waits until every piece queued is written. Returns 0, or the errno of
    // the first write that failed.
    int finish() noexcept;

private:
    void run() noexcept;

    static constexpr unsigned count = 4;
    int fd_;
    std::unique_ptr<char[]> buffers_[count];
    std::size_t sizes_[count] = {};
    bool queued_[count] = {};
    unsigned filling_ = 0;
    bool closing_ = false;
    int errno_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};
