#pragma once

// The two passes and the checks between them, over memory had for the text:
// the one sequence that the streamed entry point and the program's mapped
// conversion both run.

#include "backward_pass.hpp"
#include "checking_scan.hpp"
#include "forward_pass.hpp"
#include "memory.hpp"
#include "parallel_backward.hpp"
#include "parallel_forward.hpp"
#include "placed_backward.hpp"
#include "placed_forward.hpp"
#include "progress.hpp"

#include <functional>
#include <string_view>
#include <vector>

namespace pti::detail {
namespace {

// What the passes came to, when they did not throw.
enum class Passes {
    written,        // the whole result went to `write`
    refused,        // `write` refused a piece, and was called no more
    notReadThrough, // the backward pass did not read through a text with no short operator
    changed,        // the forward pass found more or fewer operands than the record has fields for
};

// The forward pass of runPasses, and the check before it, once the backward
// pass has read `text` through into `record` and `notes`.
inline Passes runForward(std::string_view text, Record& record, std::vector<ChunkNote>& notes, const Pieces& pieces,
                         Progress up, const Threading& threading, unsigned threads)
{
    if (record.start > 0)
        checkedOperatorCount(text.substr(0, record.start));
    if (threads <= 1 || (threading.smallest != 0 && !worthThreads(record))) {
        const bool written = writeForward(text, record, pieces, up);
        if (record.changed)
            return Passes::changed;
        return written ? Passes::written : Passes::refused;
    }
    ThreadedForward forward(text, record, notes.data(), threading.chunkSize, pieces.pieceSize, threads - 1,
                            threading.hooks);
    switch (forward.run(threads - 1, pieces.write, up)) {
    case ThreadedForward::End::written:
        return Passes::written;
    case ThreadedForward::End::refused:
        return Passes::refused;
    case ThreadedForward::End::changed:
        break;
    }
    return Passes::changed;
}

// Writes the result of `text` in pieces, from the memory had for it, or
// throws std::invalid_argument for the first operator that is short of
// operands, before the first piece. The backward pass checks what it reads;
// what lies before the result is checked here. Either way the check from the
// front finds the first short operator, for its message. A text with no
// short operator is always read through (the spill's invariant,
// doc/design.md), and meets its record in the forward pass, unless it
// changed under the passes: then the passes end with `notReadThrough` or
// `changed`, never reading or writing outside their memory. The backward
// pass runs on as many threads as `threading` allows, from three on, where
// its chunks keep near their ends (parallel_backward.hpp); the forward pass
// on as many as `threading` allows and the word is worth
// (parallel_forward.hpp).
inline Passes runPasses(std::string_view text, BackwardMemory& memory, const Pieces& pieces,
                        const Progress& down = noBackwardProgress, Progress up = noForwardProgress,
                        const Threading& threading = {1, defaultChunkSize, {}})
{
    Record record = memory.record();
    Workspace work = memory.workspace();
    const unsigned threads = threadsFor(text.size(), threading);
    // On threads, the backward pass notes where each chunk of the forward
    // pass starts.
    std::vector<ChunkNote> notes(threads > 1 ? (text.size() - 1) / threading.chunkSize : 0);
    const ChunkNotes chunks{threading.chunkSize, notes.data()};
    bool readThrough;
    if (threads >= fewestBackwardThreads)
        readThrough = readBackwardOnThreads(text, memory.operands, record, work, threads, threading.chunkSize, &chunks,
                                            nullptr, down);
    else if (threads > 1)
        // The forward pass's threads wait for the backward pass: one faults in the record ahead of it.
        readThrough = readWithRecordAhead(record.fields, recordWords(memory.operands), [&] {
            return readBackward(text, memory.operands, record, work, down, &chunks);
        });
    else
        readThrough = readBackward(text, memory.operands, record, work, down);
    if (!readThrough) {
        checkedOperatorCount(text);
        return Passes::notReadThrough;
    }
    return runForward(text, record, notes, pieces, up, threading, threads);
}

// Whether runPlacedPasses on `threads` threads has the backward pass write
// the result from its end, storing no fields. On two, where the forward
// pass would take the second thread, the pass from the end took 0.73 to
// 0.86 of the time of both passes (50 MB words from a file to a file,
// medians of three runs).
constexpr bool placesFromTheEnd(unsigned threads) noexcept
{
    return threads < fewestBackwardThreads;
}

// As runPasses, for a result that goes to `placement` at its offsets: on
// three threads or more, the forward pass follows the backward pass, on
// threads or on one (a word the workers give up), each chunk written at its
// place as soon as it is converted (placed_forward.hpp); on fewer, the
// backward pass writes the result itself, from its end, on the calling
// thread (placed_backward.hpp). Either way a word found wrong or changed
// may have had parts placed. For a result that does not begin at the
// word's first byte (left-over operands), the result then goes to
// `placement` in order, through `piece`, which holds placement.pieceSize
// bytes and the slack, over what was placed before, of which what lies
// past its end is not part of it. Sets `size` to the result's size once it
// is written.
inline Passes runPlacedPasses(std::string_view text, BackwardMemory& memory, char* piece, const Placement& placement,
                              std::size_t& size, const Progress& down = noBackwardProgress,
                              Progress up = noForwardProgress, const Threading& threading = {1, defaultChunkSize, {}})
{
    std::size_t placed = 0;
    const std::function<bool(std::string_view)> inOrder = [&](std::string_view bytes) {
        if (!placement.place(placement.context, placed, bytes))
            return false;
        placed += bytes.size();
        return true;
    };
    const Pieces pieces{piece, piece + placement.pieceSize, placement.pieceSize, inOrder};
    const unsigned threads = threadsFor(text.size(), threading);
    if (placesFromTheEnd(threads)) {
        switch (placeBackward(text, memory, placement, down)) {
        case PlacedFromTheEnd::placed:
            size = text.size() + 2 * (text.size() - memory.operands);
            return Passes::written;
        case PlacedFromTheEnd::refused:
            return Passes::refused;
        case PlacedFromTheEnd::changed:
            return Passes::changed;
        case PlacedFromTheEnd::notRead:
            checkedOperatorCount(text);
            return Passes::notReadThrough;
        case PlacedFromTheEnd::leftOver:
            break;
        }
        // The result does not begin at the word's first byte, so it is not
        // where it was placed: both passes, in order, over what was placed,
        // in the same memory (whose record `up` lets go of behind the
        // forward pass). The pass from the end stored no field and no long
        // count; the levels it spilled are written again before they are
        // read, and a unary stack takes its counts over any bits.
        const Passes passes = runPasses(text, memory, pieces, down, up, threading);
        size = placed;
        return passes;
    }
    Record record = memory.record();
    Workspace work = memory.workspace();
    std::vector<ChunkNote> notes((text.size() - 1) / threading.chunkSize);
    const ChunkNotes chunks{threading.chunkSize, notes.data()};
    PlacedForward forward(text, record, notes.data(), threading.chunkSize, memory.operands, threads, placement,
                          threading.hooks);
    const Follower follower = forward.follower();
    ParallelBackward how = ParallelBackward::serial;
    if (!readBackwardOnThreads(text, memory.operands, record, work, threads, threading.chunkSize, &chunks, &how, down,
                               {}, &follower)) {
        checkedOperatorCount(text);
        return Passes::notReadThrough;
    }
    // A result that does not begin at the word's first byte is not where
    // the chunks were placed; and nothing more is placed once a place has
    // failed, but for an operator short of operands before the result, which
    // is reported first, as it would be before any piece.
    if (how == ParallelBackward::serial && record.start != 0) {
        checkedOperatorCount(text.substr(0, record.start));
        switch (forward.sofar()) {
        case ChunkEnd::written:
            break;
        case ChunkEnd::refused:
            return Passes::refused;
        case ChunkEnd::changed:
            return Passes::changed;
        }
        const Passes passes = runForward(text, record, notes, pieces, up, threading, threads);
        size = placed;
        return passes;
    }
    size = text.size() + 2 * (text.size() - memory.operands);
    switch (forward.finish(threads)) {
    case ChunkEnd::written:
        return Passes::written;
    case ChunkEnd::refused:
        return Passes::refused;
    case ChunkEnd::changed:
        break;
    }
    return Passes::changed;
}

} // namespace
} // namespace pti::detail
