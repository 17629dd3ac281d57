/*
 * Hands pieces from the caller to a writing thread through a ring of buffers, so that the caller
 * can fill one while another is written. Both sides step through the ring in the same order, which
 * keeps the output in order. The mutex guards the queue flags, and the first write error sticks
 * and stops further output.
 */
#include "piece_writer.hpp"

#include "output.hpp"

#include <cstring>
#include <system_error>

PieceWriter::PieceWriter(int fd, std::size_t capacity) : fd_(fd)
{
    for (auto& buffer : buffers_)
        buffer.reset(new char[capacity]);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: put writes each piece itself.
    }
}

PieceWriter::~PieceWriter()
{
    finish();
}

// With the thread running, true means queued, not written: a failure shows in a later put or in
// finish. Head and tail together must fit the buffer capacity.
bool PieceWriter::put(std::string_view head, std::string_view tail) noexcept
{
    if (!thread_.joinable()) {
        if (errno_ == 0) {
            iovec pieces[] = {{const_cast<char*>(head.data()), head.size()},
                              {const_cast<char*>(tail.data()), tail.size()}};
            errno_ = writeAll(fd_, pieces, pieces + 2);
        }
        return errno_ == 0;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !queued_[filling_] || errno_ != 0; });
    if (errno_ != 0)
        return false;
    lock.unlock();
    // The thread does not touch this buffer until it is queued.
    char* const buffer = buffers_[filling_].get();
    std::memcpy(buffer, head.data(), head.size());
    std::memcpy(buffer + head.size(), tail.data(), tail.size());
    lock.lock();
    sizes_[filling_] = head.size() + tail.size();
    queued_[filling_] = true;
    filling_ = (filling_ + 1) % count;
    changed_.notify_all();
    return true;
}

void PieceWriter::run() noexcept
{
    unsigned writing = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Queued pieces are taken before closing is heeded, so finish loses none.
        changed_.wait(lock, [&] { return queued_[writing] || closing_; });
        if (!queued_[writing])
            return; // closing, and everything queued is written
        lock.unlock();
        int failure = 0;
        if (errno_ == 0) { // only this thread writes errno_ while it runs
            iovec piece{buffers_[writing].get(), sizes_[writing]};
            failure = writeAll(fd_, &piece, &piece + 1);
        }
        lock.lock();
        if (failure != 0)
            errno_ = failure;
        // The buffer is freed even after a failure, so the remaining queue drains and the thread
        // can end.
        queued_[writing] = false;
        writing = (writing + 1) % count;
        changed_.notify_all();
    }
}

int PieceWriter::finish() noexcept
{
    // A second call, as from the destructor, finds nothing to join. After the join, errno_ can be
    // read without the lock.
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    return errno_;
}
