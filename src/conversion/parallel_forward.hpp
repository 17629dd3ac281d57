#pragma once

// The forward pass on several threads: the text in chunks, each written by a
// worker into a small buffer of its own and gathered into whole pieces,
// which the calling thread hands to `write` in text order.
//
// A chunk starts at a multiple of the chunk's size, where the backward pass
// noted the index of its first field and the long counts' top
// (ChunkNote); the third thing the block loop needs, the end of the operand
// before the chunk, the worker finds by reading back from the chunk's
// start. The chunk that holds the byte after the result's first operand
// (the word's last chunk, when that operand ends the word) starts after it,
// from the record, and writes the "(" before it; the last writes the ")"
// after the last operand. A run of ")" before a chunk's first operand is
// written by that chunk, however many chunks back the run began.
//
// At most `window` chunks are in flight, taken and written in order; the
// pieces they fill and the calling thread has not yet handed over take at
// most `budget` bytes, except that the chunk being handed over may always
// have one piece when none of its pieces is queued: so a worker that waits
// for room always waits for the calling thread, which only ever waits for
// that chunk.

#include "backward_pass.hpp"
#include "forward_pass.hpp"
#include "progress.hpp"
#include "record.hpp"

#include <postfix_to_infix.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace pti::detail {
namespace {

// For tests: called on the thread that is about to convert chunk `chunk`
// (counted from 0 in text order, from the chunk that holds the result's
// first operand), before it does; what it throws ends the conversion as a
// failure of that thread would.
struct ThreadHooks {
    void (*beforeChunk)(void* context, std::size_t chunk) = nullptr;
    void* context = nullptr;
};

// How the forward pass may run: on up to `threads` threads, the calling one
// included, in chunks of `chunkSize` bytes, a multiple of 64.
struct Threading {
    unsigned threads;
    std::size_t chunkSize;
    ThreadHooks hooks;
    std::size_t smallest = 0; // a shorter word runs on the calling thread alone
};

// Chunks of this size by default, and then threads from this size of word on:
// below it, starting them and handing over pieces between them costs more
// than the workers take off the forward pass.
constexpr std::size_t defaultChunkSize = std::size_t{128} << 10;

// A worker writes its pieces in this size at most, into a buffer of its own,
// and gathers them into whole pieces for the calling thread: a few handed
// over, and a small buffer per worker.
constexpr std::size_t gatherSize = std::size_t{32} << 10;

// The pieces handed over are no larger than this, so that the few that the
// workers fill ahead take a few MiB at most whatever the piece size asked.
constexpr std::size_t largestPiece = std::size_t{1} << 20;

// The calling thread waits awake this long for a piece before it sleeps.
constexpr std::chrono::microseconds awakeWait{100};
constexpr std::size_t smallestThreadedWord = std::size_t{1} << 20;

// The chunk size that `options` asks for: a multiple of 64.
constexpr std::size_t chunkSizeOf(const Options& options) noexcept
{
    const std::size_t size = options.chunkSize == 0 ? defaultChunkSize : std::min(options.chunkSize, SIZE_MAX / 4);
    return (size + 63) & ~std::size_t{63};
}

// The threads worth running for a word of `size` bytes: the calling thread
// and a worker for every chunk past the first, as many as `threading`
// allows, none below its smallest word.
constexpr unsigned threadsFor(std::size_t size, const Threading& threading) noexcept
{
    if (size < threading.smallest)
        return 1;
    const std::size_t chunks = (size + threading.chunkSize - 1) / threading.chunkSize;
    return static_cast<unsigned>(std::min<std::size_t>(std::max(threading.threads, 1u), chunks));
}

// Whether the forward pass gains from threads, judged from 64 field words
// spread over the record: not when each operand sampled has at most one "("
// before it, as on chains, whose forward pass keeps to its fastest path and
// runs about as fast as its pieces are written, so that workers only add
// the cost of handing the pieces over.
inline bool worthThreads(const Record& record) noexcept
{
    constexpr std::size_t samples = 64;
    const std::size_t first = record.startOperand / fieldsPerWord + 1;
    const std::size_t last = (record.operands - 1) / fieldsPerWord; // the last field word, which may be part full
    if (last <= first + samples)
        return true;
    for (std::size_t i = 0; i < samples; ++i) {
        const Word fields = record.fields[first + (last - first) / samples * i];
        for (unsigned j = 0; j < fieldsPerWord; ++j)
            if (countOf(static_cast<unsigned>(fields >> fieldBits * j & fieldMask)) > 1)
                return true;
    }
    return false;
}

// The end of the last operand in the blocks of `text` below `to`, a
// multiple of 64, that hold a byte from `from` on, read from the last
// down; 0 for none.
inline std::size_t lastOperandEndIn(std::string_view text, std::size_t from, std::size_t to) noexcept
{
    for (std::size_t base = to; base > from;) {
        base -= 64;
        const Word operandBits = block::operandBitsBackward(text.data() + base);
        if (operandBits != 0)
            return base + 64 - trailingZeros(operandBits);
    }
    return 0;
}

// The end of the last operand before `position`, a multiple of 64, reading
// no lower than the block of `start`, an operand.
inline std::size_t endOfOperandBefore(std::string_view text, std::size_t position, std::size_t start) noexcept
{
    const std::size_t end = lastOperandEndIn(text, start & ~std::size_t{63}, position);
    return end != 0 ? end : start + 1; // none: only a text changed since the backward pass
}

// How a chunk's conversion ended, besides by an exception.
enum class ChunkEnd { written, refused, changed };

// Which chunk to convert, among those from `first`, the chunk of the byte
// after the result's first operand (of that operand when it ends the
// word), to `last`, the word's last.
struct ChunkAt {
    std::size_t first;
    std::size_t last;
    std::size_t chunk;
};

// Converts chunk `at.chunk` of `text` into the pieces `p`, from the notes
// the backward pass left at each chunk's start: `refused` once `write` has
// refused a piece, `changed` when the text changed since the backward pass.
// `operandEnd` is the end of the last operand before the chunk, for any
// chunk but the first.
inline ChunkEnd convertChunk(std::string_view text, Record record, const ChunkNote* notes, std::size_t chunkSize,
                             const ChunkAt& at, std::size_t operandEnd, const Pieces& p)
{
    char* const buffer = p.first;
    const std::size_t chunk = at.chunk;
    const std::size_t endField = chunk < at.last ? notes[chunk].field : record.operands;
    const std::size_t end = std::min(text.size(), (chunk + 1) * chunkSize);
    ForwardCursor cursor;
    std::size_t begin;
    if (chunk == at.first) {
        char* const out = writeFirstOperand(text, record, p);
        if (out == nullptr)
            return ChunkEnd::refused;
        begin = record.start + 1;
        cursor = cursorAt(record, record.startOperand + 1, out, text.data() + begin);
    } else {
        const ChunkNote& note = notes[chunk - 1];
        if (note.field == endField && chunk < at.last)
            return ChunkEnd::written; // no operand: its ")" go with the next operand's
        begin = chunk * chunkSize;
        record.longCounts.top = note.longTop;
        cursor = cursorAt(record, note.field, buffer, text.data() + operandEnd);
    }
    Progress none = noForwardProgress;
    if (!writeBlocks(text, begin, end, record, cursor, p, none))
        return record.changed ? ChunkEnd::changed : ChunkEnd::refused;
    if (nextField(record, cursor) != endField)
        return ChunkEnd::changed;
    return finishPieces(text, cursor, p, chunk == at.last) ? ChunkEnd::written : ChunkEnd::refused;
}

class ThreadedForward {
public:
    // How it ended, besides by an exception.
    using End = ChunkEnd;

    ThreadedForward(std::string_view text, const Record& record, const ChunkNote* notes, std::size_t chunkSize,
                    std::size_t pieceSize, unsigned workers, const ThreadHooks& hooks)
        : text_(text), record_(record), notes_(notes), chunkSize_(chunkSize),
          pieceSize_(std::min(pieceSize, largestPiece)), gatherSize_(std::min(pieceSize, gatherSize)),
          // The chunk of the byte after the result's first operand, or of
          // that operand when it ends the word.
          first_(std::min(record.start + 1, text.size() - 1) / chunkSize), last_((text.size() - 1) / chunkSize),
          hooks_(hooks), window_(2 * workers + 2), budget_((workers + 1) * 2 * chunkSize), slots_(window_)
    {
        next_ = first_;
        front_ = first_;
    }

    // Writes the result, the chunks on up to `workers` threads besides the
    // calling one, which calls `write`. Reports progress to `ahead` from the
    // calling thread, at the end of each chunk handed over.
    End run(unsigned workers, const std::function<bool(std::string_view)>& write, Progress ahead)
    {
        std::vector<std::thread> threads;
        threads.reserve(workers);
        try {
            for (unsigned i = 0; i < workers; ++i)
                threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // As many as the system gives; none at all, and the calling
            // thread writes the chunks itself, below.
        }
        std::exception_ptr thrown;
        End end = End::written;
        try {
            end = threads.empty() ? writeAlone(write, ahead) : handOver(write, ahead);
        } catch (...) {
            thrown = std::current_exception();
        }
        stopAll();
        for (std::thread& thread : threads)
            thread.join();
        if (thrown)
            std::rethrow_exception(thrown);
        if (error_)
            std::rethrow_exception(error_);
        return changed_ ? End::changed : end;
    }

private:
    struct Piece {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };

    struct Slot {
        std::deque<Piece> pieces;
        std::size_t bytes = 0; // in `pieces`
        bool done = false;
    };

    Slot& slot(std::size_t chunk) noexcept { return slots_[chunk % window_]; }

    // Waits on `workers_` until `ready`, counted in `waitingForRoom_`.
    template <class Ready>
    void waitForRoom(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        while (!ready()) {
            ++waitingForRoom_;
            workers_.wait(lock);
            --waitingForRoom_;
        }
    }

    void stopAll()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        workers_.notify_all();
        writer_.notify_all();
    }

    void fail(std::exception_ptr error)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!error_)
                error_ = std::move(error);
        }
        stopAll();
    }

    // A worker: takes the next chunk while there is one and room for it.
    void work() noexcept
    {
        try {
            const std::unique_ptr<char[]> buffer(new char[gatherSize_ + slack]);
            for (;;) {
                std::size_t chunk;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    waitForRoom(lock, [&] { return stop_ || next_ > last_ || next_ < front_ + window_; });
                    if (stop_ || next_ > last_)
                        return;
                    chunk = next_++;
                }
                Piece gathered{nullptr, 0};
                const std::function<bool(std::string_view)> gather = [this, chunk, &gathered](std::string_view bytes) {
                    return this->gather(chunk, bytes, gathered);
                };
                const End end = convert(chunk, {buffer.get(), buffer.get() + gatherSize_, gatherSize_, gather});
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    if (gathered.bytes != nullptr) // the chunk's last piece, or one left by a stop
                        queue(chunk, gathered, end == End::written && !stop_);
                    slot(chunk).done = true;
                    if (end == End::changed) {
                        changed_ = true;
                        stop_ = true;
                    }
                }
                handed_.fetch_add(1, std::memory_order_release);
                writer_.notify_one();
                if (end == End::changed)
                    workers_.notify_all();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    End convert(std::size_t chunk, const Pieces& p)
    {
        if (hooks_.beforeChunk != nullptr)
            hooks_.beforeChunk(hooks_.context, chunk - first_);
        return convertChunk(text_, record_, notes_, chunkSize_, {first_, last_, chunk},
                            chunk == first_ ? 0 : endOfOperandBefore(chunk), p);
    }

    // The end of the last operand before `chunk`, read back from the end of
    // the last chunk before it that holds one: the chunks of a long run of
    // operators are not read.
    std::size_t endOfOperandBefore(std::size_t chunk) const noexcept
    {
        std::size_t holder = chunk - 1;
        while (holder > first_ && notes_[holder - 1].field == notes_[holder].field)
            --holder;
        return detail::endOfOperandBefore(text_, (holder + 1) * chunkSize_, record_.start);
    }

    // Gathers what a worker writes of `chunk` into `piece`, a spare piece
    // had once there is room for it, which goes to the queue once full.
    // False once the conversion is stopping.
    bool gather(std::size_t chunk, std::string_view bytes, Piece& piece)
    {
        while (!bytes.empty()) {
            if (piece.bytes == nullptr && !takeSpare(chunk, piece))
                return false;
            const std::size_t take = std::min(bytes.size(), pieceSize_ - piece.size);
            std::memcpy(piece.bytes.get() + piece.size, bytes.data(), take);
            piece.size += take;
            bytes.remove_prefix(take);
            if (piece.size == pieceSize_) {
                bool front;
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    front = chunk == front_;
                    queue(chunk, piece, !stop_);
                }
                if (front) {
                    handed_.fetch_add(1, std::memory_order_release);
                    writer_.notify_one();
                }
            }
        }
        return true;
    }

    // A spare piece for `chunk` once there is room for it in the queue:
    // room for a whole piece is taken at once. False once the conversion is
    // stopping.
    bool takeSpare(std::size_t chunk, Piece& piece)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waitForRoom(lock, [&] {
            return stop_ || queued_ + pieceSize_ <= budget_ || (chunk == front_ && slot(chunk).bytes == 0);
        });
        if (stop_)
            return false;
        if (spare_.empty()) {
            piece.bytes.reset(new char[pieceSize_]);
        } else {
            piece.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        piece.size = 0;
        queued_ += pieceSize_;
        return true;
    }

    // With the lock held: `piece` into the queue of `chunk` when `keep`, and
    // back to the spares otherwise; the room it took beyond its bytes given
    // back.
    void queue(std::size_t chunk, Piece& piece, bool keep)
    {
        queued_ -= pieceSize_ - (keep ? piece.size : 0);
        if (keep) {
            Slot& s = slot(chunk);
            s.bytes += piece.size;
            s.pieces.push_back(std::move(piece));
        } else {
            spare_.push_back(std::move(piece.bytes));
        }
        piece = {nullptr, 0};
    }

    // The calling thread: hands the chunks' pieces to `write` in order.
    End handOver(const std::function<bool(std::string_view)>& write, Progress& ahead)
    {
        for (std::size_t chunk = first_; chunk <= last_; ++chunk) {
            Slot& s = slot(chunk);
            for (;;) {
                Piece piece;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    const auto ready = [&] { return stop_ || !s.pieces.empty() || s.done; };
                    if (!ready())
                        awaitAwake(lock, ready);
                    writer_.wait(lock, ready);
                    if (stop_)
                        return End::refused; // a worker failed, or found the text changed
                    if (s.pieces.empty()) {
                        s.done = false;
                        front_ = chunk + 1;
                        break;
                    }
                    piece = std::move(s.pieces.front());
                    s.pieces.pop_front();
                }
                const bool taken = write(std::string_view(piece.bytes.get(), piece.size));
                bool waiting;
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    s.bytes -= piece.size;
                    queued_ -= piece.size;
                    spare_.push_back(std::move(piece.bytes));
                    waiting = waitingForRoom_ > 0;
                }
                if (waiting)
                    workers_.notify_all();
                if (!taken)
                    return End::refused;
            }
            workers_.notify_all();
            reportPast(chunk, ahead);
        }
        return End::written;
    }

    // Waits, with `lock` let go, up to `awakeWait` for a worker to hand over
    // something, until `ready`: the next piece is mostly microseconds away,
    // and waiting for it awake spares the calling thread a sleep and a
    // wake-up, which cost tens of microseconds each time on a virtual
    // machine, many times per chunk on a chain.
    template <class Ready>
    void awaitAwake(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        const auto until = std::chrono::steady_clock::now() + awakeWait;
        do {
            const unsigned seen = handed_.load(std::memory_order_acquire);
            lock.unlock();
            for (unsigned i = 0; handed_.load(std::memory_order_acquire) == seen; ++i) {
                if (i % 64 == 63 && std::chrono::steady_clock::now() >= until)
                    break;
                relax();
            }
            lock.lock();
        } while (!ready() && std::chrono::steady_clock::now() < until);
    }

    static void relax() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    // The chunks one after the other on the calling thread.
    End writeAlone(const std::function<bool(std::string_view)>& write, Progress& ahead)
    {
        const std::unique_ptr<char[]> buffer(new char[pieceSize_ + slack]);
        for (std::size_t chunk = first_; chunk <= last_; ++chunk) {
            const End end = convert(chunk, {buffer.get(), buffer.get() + pieceSize_, pieceSize_, write});
            if (end != End::written)
                return end;
            reportPast(chunk, ahead);
        }
        return End::written;
    }

    // Reports to `ahead` that no chunk reads the field words below that of
    // the first field after `chunk` again, nor the text below its end but
    // where a later chunk reads back to the operand before it (a read maps
    // a page that was let go of again).
    void reportPast(std::size_t chunk, Progress& ahead) const
    {
        const std::size_t end = (chunk + 1) * chunkSize_;
        if (chunk < last_ && end >= ahead.next) {
            ahead.report(ahead.context, end, record_.fields + notes_[chunk].field / fieldsPerWord);
            ahead.next = end + ahead.step;
        }
    }

    const std::string_view text_;
    const Record record_;
    const ChunkNote* const notes_;
    const std::size_t chunkSize_;
    const std::size_t pieceSize_;
    const std::size_t gatherSize_; // of the pieces a worker writes, gathered into whole ones
    const std::size_t first_;
    const std::size_t last_;
    const ThreadHooks hooks_;
    const std::size_t window_;
    const std::size_t budget_;

    std::mutex mutex_;
    std::condition_variable workers_; // for room for a chunk or a piece
    std::condition_variable writer_;  // for a piece of the chunk at the front
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<char[]>> spare_;
    std::size_t next_;  // the next chunk to take
    std::size_t front_; // the chunk being handed over
    std::size_t queued_ = 0;
    std::size_t waitingForRoom_ = 0;  // workers waiting on `workers_`
    std::atomic<unsigned> handed_{0}; // counts what the workers hand over, for awaitAwake
    bool stop_ = false;
    bool changed_ = false;
    std::exception_ptr error_;
};

} // namespace
} // namespace pti::detail
