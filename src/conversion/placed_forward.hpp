#pragma once

// The forward pass behind the backward pass on threads, for a result that
// can be written at any offset (a regular file): each chunk converted as
// soon as the stitch has made what it reads final, by the backward pass's
// workers between the chunks they read, and written at its place, so that
// the writes no longer wait for the whole backward pass.
//
// A chunk's place follows from the chunks after it. What the chunks from c
// on write is the text from the end of the last operand before c (the
// operators there each write one ")"), the symbol before each of their
// operands, and the "(" before those: so c's part of the result begins at
//
//     total - (n - operandEnd(c)) - (operands - first(c)) - openings(c..)
//
// with `total` = n + 2 * operators, first(c) the index of c's first
// operand, and openings(c..) the sum of the "(" that the stitch counted for
// each chunk from c on (Follower::openings).
//
// What chunk c reads is final once these are stitched: chunk c - 1, which
// notes where c starts; the chunk that stores c's first field word
// (Stitch::take sets the fields that wait for it); and enough of the
// chunks before c that the stitch, which pushes the long counts downward,
// has left the word that holds c's first long count. The chunks become
// ready from the last down; the first, which begins with the word's first
// operand and its run of "(", once every chunk is stitched.
//
// The first chunk's run of "(" can be long (a left chain's holds one for
// each operator): as the stitch finds more of them, the workers place them
// between the chunks, and the first chunk writes only what is left.
//
// A word the workers give up goes to the serial pass, which the chunks
// follow as well: it notes each chunk as it reads below its start, with the
// first operand of the field words it has stored, while the other threads
// place the chunks; their "(" are then summed from their fields.

#include "parallel_backward.hpp"
#include "parallel_forward.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace pti::detail {
namespace {

// Where a placed result goes. `place` writes `bytes` at `offset` of the
// result, from any thread, and returns false when it failed: then no chunk
// places anything more, but for a call that another thread has under way;
// `letGo`, when given, is told of text [first, last)
// that the pass reads no more, in steps of `letGoStep` bytes where that is
// a multiple of the chunk's size (a call costs every thread of the process
// a flush of its address translations). `pieceSize` bytes go to `place` at
// a time at most.
struct Placement {
    bool (*place)(void* context, std::size_t offset, std::string_view bytes) noexcept;
    void (*letGo)(const void* letGoContext, std::size_t first, std::size_t last) noexcept;
    void* context;
    std::size_t pieceSize;
    const void* letGoContext = nullptr;
    std::size_t letGoStep = 0;
};

class PlacedForward {
public:
    // For a backward pass on `threads` threads over chunks of `chunkSize`
    // bytes, into `record` and `notes` (one per chunk but the first). Throws
    // std::bad_alloc when its memory cannot be had.
    PlacedForward(std::string_view text, Record& record, const ChunkNote* notes, std::size_t chunkSize,
                  std::size_t operands, unsigned threads, const Placement& placement, const ThreadHooks& hooks = {})
        : text_(text), record_(record), notes_(notes), chunkSize_(chunkSize),
          count_((text.size() + chunkSize - 1) / chunkSize), operands_(operands),
          total_(3 * text.size() - 2 * operands), placement_(placement),
          pieceSize_(std::max<std::size_t>(placement.pieceSize, 1)), hooks_(hooks),
          openings_(std::make_unique<std::size_t[]>(count_)), starts_(count_ + 1), operandEnds_(count_),
          chunksPerStep_(
              placement.letGoStep % chunkSize == 0 ? std::max<std::size_t>(1, placement.letGoStep / chunkSize) : 1),
          placedInStep_(std::make_unique<std::atomic<std::size_t>[]>((count_ + chunksPerStep_ - 1) / chunksPerStep_)),
          base_(record), first_(record)
    {
        buffers_.reserve(threads);
        for (unsigned t = 0; t < threads; ++t)
            buffers_.push_back(std::make_unique_for_overwrite<char[]>(pieceSize_ + slack));
        std::fill_n(openingRun_.get(), pieceSize_, '(');
        starts_[count_] = total_;
        ready_ = next_ = count_;
    }

    Follower follower() noexcept
    {
        return {openings_.get(),
                [](void* self, std::size_t chunk, std::size_t operand, std::size_t leading) noexcept {
                    static_cast<PlacedForward*>(self)->stitched(chunk, operand, leading);
                },
                [](void* self, unsigned worker) noexcept { return static_cast<PlacedForward*>(self)->work(worker); },
                [](void* self) noexcept { static_cast<PlacedForward*>(self)->restart(); }, this};
    }

    // Once the backward pass has read every chunk on threads: converts the
    // chunks left, on up to `threads` threads, and tells how it all ended.
    // Rethrows what a chunk's conversion threw.
    ChunkEnd finish(unsigned threads)
    {
        {
            const std::lock_guard lock(mutex_);
            read_ = true;
            advance();
        }
        const unsigned workers = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(buffers_.size())));
        runOnThreads(workers, workers, [&](unsigned worker, std::size_t) {
            while (work(worker)) {
            }
        });
        if (error_)
            std::rethrow_exception(error_);
        return end_;
    }

    // With no chunk under way: how the chunks placed so far ended,
    // `refused` once a place has failed, `changed` once a chunk found the
    // text changed; rethrows what a chunk's conversion threw.
    ChunkEnd sofar()
    {
        const std::lock_guard lock(mutex_);
        if (error_)
            std::rethrow_exception(error_);
        return end_;
    }

private:
    // Before the serial pass reads the word after the workers gave it up:
    // every chunk is placed again, as that pass notes them.
    void restart() noexcept
    {
        const std::lock_guard lock(mutex_);
        serial_ = true;
        ready_ = next_ = count_;
        openingsFrom_ = 0;
        unread_ = SIZE_MAX;
        firstStitched_ = 0;
        read_ = false;
        leadingFound_ = leadingTaken_ = 0;
        for (std::size_t step = 0; step * chunksPerStep_ < count_; ++step)
            placedInStep_[step].store(0, std::memory_order_relaxed);
    }

    // The end of the last operand in chunk h, or 0 for none.
    std::size_t operandEndIn(std::size_t h) const noexcept
    {
        return lastOperandEndIn(text_, h * chunkSize_, std::min(text_.size(), (h + 1) * chunkSize_) & ~std::size_t{63});
    }

    // The end of the last operand before chunk c: in the chunk before, or
    // in the last one before that which holds one, as their notes tell, so
    // that the text of a long run of operators is not read; SIZE_MAX until
    // those notes are written.
    std::size_t operandEndBefore(std::size_t c) const noexcept
    {
        if (const std::size_t end = operandEndIn(c - 1); end != 0 || c == 1)
            return end;
        std::size_t h = c - 2;
        for (; h > 0; --h) {
            if (!read_ && unread_ > h - 1)
                return SIZE_MAX;
            if (notes_[h - 1].field != notes_[h].field)
                break;
        }
        return operandEndIn(h);
    }

    // The "(" of chunk c's operands, from their fields and the long counts
    // between its notes, where the serial pass counted none.
    std::size_t openingsOf(std::size_t c) const noexcept
    {
        const bool last = c + 1 == count_;
        const std::size_t to = last ? operands_ : notes_[c].field;
        std::size_t counts = 0;
        std::size_t longs = 0;
        for (std::size_t j = notes_[c - 1].field; j < to;) {
            const auto slot = static_cast<unsigned>(j % fieldsPerWord);
            const std::size_t take = std::min<std::size_t>(fieldsPerWord - slot, to - j);
            Word fields = base_.fields[j / fieldsPerWord] >> fieldBits * slot;
            if (take < fieldsPerWord)
                fields &= (Word{1} << fieldBits * take) - 1;
            counts += countsIn(fields);
            longs += longCountsIn(fields);
            j += take;
        }
        // Each long count takes its count less 7, and a 0, of the stack's bits.
        const std::size_t bits = (last ? base_.longCounts.top : notes_[c].longTop) - notes_[c - 1].longTop;
        return counts + bits - longs;
    }

    // Under the stitch's lock, or on the serial pass's thread: the notes
    // from that of chunk `chunk` on are written, the field words from that
    // of operand `operand` on are stored, and `leading` "(" at least begin
    // the result.
    void stitched(std::size_t chunk, std::size_t operand, std::size_t leading) noexcept
    {
        const std::lock_guard lock(mutex_);
        unread_ = chunk;
        firstStitched_ = operand;
        leadingFound_ = std::max(leadingFound_, std::min(leading, total_));
        advance();
    }

    // With `mutex_` held: makes ready the chunks that can be, and finds their places.
    void advance() noexcept
    {
        const std::size_t n = text_.size();
        while (ready_ > 0 && end_ == ChunkEnd::written) {
            const std::size_t c = ready_ - 1;
            if (c == 0) {
                if (!read_)
                    return;
                first_ = record_; // its start, set by the stitch of chunk 0
                // Of its "(", those placed already, or under way.
                if (leadingTaken_ > first_.startOpening || leadingTaken_ > starts_[1]) {
                    end_ = ChunkEnd::changed;
                    return;
                }
                first_.startOpening -= leadingTaken_;
                starts_[0] = leadingTaken_;
                ready_ = 0;
                return;
            }
            if (!read_) {
                const ChunkNote& note = notes_[c - 1];
                if (unread_ > c - 1 || firstStitched_ > note.field / fieldsPerWord * fieldsPerWord ||
                    record_.longCounts.top > note.longTop / 64 * 64)
                    return;
            }
            const std::size_t first = notes_[c - 1].field;
            if (c + 1 < count_ && notes_[c].field == first) {
                // No operand: nothing to write, and no operand before it to find.
                starts_[c] = starts_[c + 1];
                ready_ = c;
                continue;
            }
            const std::size_t operandEnd = operandEndBefore(c);
            if (operandEnd == SIZE_MAX)
                return;
            openingsFrom_ += serial_ ? openingsOf(c) : openings_[c];
            const std::size_t after = (n - operandEnd) + (operands_ - first) + openingsFrom_;
            // Only a text changed under the passes places a chunk after the next.
            if (first > operands_ || after > total_ || total_ - after > starts_[c + 1]) {
                end_ = ChunkEnd::changed;
                return;
            }
            starts_[c] = total_ - after;
            operandEnds_[c] = operandEnd;
            ready_ = c;
        }
    }

    // Converts the next chunk ready, on worker `worker`, or places more of
    // the leading "(" when none is; false when neither is to be done.
    bool work(unsigned worker) noexcept
    {
        std::size_t c = 0;
        std::size_t leading = SIZE_MAX; // the first "(" to place, for a stretch of them
        {
            const std::lock_guard lock(mutex_);
            if (end_ != ChunkEnd::written)
                return false;
            if (next_ != ready_) {
                c = --next_;
            } else {
                // Not the first chunk's last "(", which it writes itself.
                if (ready_ == 0 || leadingFound_ - leadingTaken_ < leadingStretch())
                    return false;
                leading = leadingTaken_;
                leadingTaken_ += leadingStretch();
            }
        }
        if (leading != SIZE_MAX) {
            placeLeading(leading, leading + leadingStretch());
            return true;
        }
        ChunkEnd end;
        try {
            end = convert(worker, c);
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
            end_ = ChunkEnd::refused;
            return false;
        }
        if (end != ChunkEnd::written) {
            const std::lock_guard lock(mutex_);
            if (end_ == ChunkEnd::written)
                end_ = end;
        }
        return true;
    }

    // The leading "(" go in stretches of eight pieces.
    std::size_t leadingStretch() const noexcept { return 8 * pieceSize_; }

    // Places `bytes` at `at`; false once this or another place failed.
    bool placeOrFail(std::size_t at, std::string_view bytes) noexcept
    {
        if (failed_.load(std::memory_order_relaxed))
            return false;
        if (!placement_.place(placement_.context, at, bytes)) {
            failed_.store(true, std::memory_order_relaxed);
            return false;
        }
        return true;
    }

    // Places "(" over [from, to) of the result.
    void placeLeading(std::size_t from, std::size_t to) noexcept
    {
        for (std::size_t at = from; at < to; at += pieceSize_) {
            if (!placeOrFail(at, {openingRun_.get(), std::min(pieceSize_, to - at)})) {
                const std::lock_guard lock(mutex_);
                if (end_ == ChunkEnd::written)
                    end_ = ChunkEnd::refused;
                return;
            }
        }
    }

    // Converts chunk `c` and writes it at its place.
    ChunkEnd convert(unsigned worker, std::size_t c)
    {
        if (hooks_.beforeChunk != nullptr)
            hooks_.beforeChunk(hooks_.context, c);
        std::size_t at = starts_[c];
        const std::size_t end = starts_[c + 1];
        bool overran = false;
        const std::function<bool(std::string_view)> write = [&](std::string_view bytes) {
            if (bytes.size() > end - at) {
                overran = true; // only a text changed under the passes
                return false;
            }
            if (!placeOrFail(at, bytes))
                return false;
            at += bytes.size();
            return true;
        };
        char* const buffer = buffers_[worker].get();
        const Pieces pieces{buffer, buffer + pieceSize_, pieceSize_, write};
        const ChunkEnd converted = convertChunk(text_, c == 0 ? first_ : base_, notes_, chunkSize_, {0, count_ - 1, c},
                                                operandEnds_[c], pieces);
        if (overran || (converted == ChunkEnd::written && at != end))
            return ChunkEnd::changed;
        if (converted == ChunkEnd::written && placement_.letGo != nullptr) {
            // The step's text once each of its chunks is placed, and the
            // chunk after it, whose first pages the last one's reads past
            // its end map again (a fault maps up to 64 KiB after it).
            const std::size_t step = c / chunksPerStep_;
            const std::size_t chunks = std::min(count_, (step + 1) * chunksPerStep_) - step * chunksPerStep_;
            if (placedInStep_[step].fetch_add(1, std::memory_order_relaxed) + 1 == chunks)
                placement_.letGo(placement_.letGoContext, step * chunksPerStep_ * chunkSize_,
                                 std::min(text_.size(), ((step + 1) * chunksPerStep_ + 1) * chunkSize_));
        }
        return converted;
    }

    const std::string_view text_;
    Record& record_;
    const ChunkNote* const notes_;
    const std::size_t chunkSize_;
    const std::size_t count_;
    const std::size_t operands_;
    const std::size_t total_;
    const Placement placement_;
    const std::size_t pieceSize_;
    const ThreadHooks hooks_;
    const std::unique_ptr<std::size_t[]> openings_;
    std::vector<std::size_t> starts_;      // starts_[c]: where chunk c's part of the result begins, once ready
    std::vector<std::size_t> operandEnds_; // the end of the last operand before chunk c, once ready
    const std::size_t chunksPerStep_;      // of the let-go
    const std::unique_ptr<std::atomic<std::size_t>[]> placedInStep_; // the chunks placed of each step
    std::vector<std::unique_ptr<char[]>> buffers_;
    const std::unique_ptr<char[]> openingRun_ = std::make_unique_for_overwrite<char[]>(pieceSize_);
    // What the chunks read of the record, which the stitch changes as they
    // do: its memory, and for the first chunk its start, once every chunk
    // is stitched.
    const Record base_;
    Record first_;

    std::mutex mutex_;
    bool read_ = false;             // the backward pass has read every chunk
    std::size_t unread_ = SIZE_MAX; // the chunks from here on are stitched
    std::size_t firstStitched_ = 0; // the first operand of chunk `unread_`
    std::size_t ready_;             // the chunks from here on are ready
    std::size_t next_;              // the chunks from here on are taken
    std::size_t openingsFrom_ = 0;  // the "(" of the chunks from `ready_` on
    bool serial_ = false;           // following the serial pass, which counts no "("
    std::size_t leadingFound_ = 0;  // the "(" that begin the result, at least
    std::size_t leadingTaken_ = 0;  // of them, those placed or under way
    ChunkEnd end_ = ChunkEnd::written;
    std::atomic<bool> failed_{false}; // a place failed
    std::exception_ptr error_;
};

} // namespace
} // namespace pti::detail
