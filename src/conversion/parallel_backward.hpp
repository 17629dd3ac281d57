#pragma once

// The backward pass on several threads: the text in chunks, each read
// backward by a worker with the serial pass's block loop, from the level of
// its last byte taken as 0, and stitched from the last chunk to the first.
//
// A worker keeps the entries of the levels it reaches (backward_pass.hpp) in
// a window of its own, relative to its chunk's end. Those of the levels
// above the lowest reached so far it set itself; that of the lowest it
// inherits from the chunks after it, and keeps only what it added to it.
// The inherited entries read as long counts, so that an operand that takes
// one leaves the fast paths: it is exposed, and its field waits for the
// stitch, with the count read in the chunk before it. Every other operand's
// field is the worker's own. The chunk leaves: its exposed operands, at most
// one per level from 0 down; what it added to the entry of its lowest level
// after the last of them; the entries it set above that, up to the level it
// ends at; and that level. The stitch keeps the entries per level of the
// whole word, from 1 at the end, and takes the chunks in turn, as soon as
// each and every chunk after it is read.
//
// The threads pay only where the levels stay near each chunk's end: a chunk
// that goes more than mostChunkLevels above or below it (a right chain's),
// a word whose result does not begin at its first byte, and one that
// reaches level 0 or below before its first byte, go to the serial pass,
// which gives what it gives for them. The workers stop at the first such
// chunk, which on a right chain is the last one.
//
// On four CPUs, the backward stage of 50 MB words took about half the
// serial pass's time on balanced and random words, and two fifths on left
// chains, with the record's pages already touched; a worker ran about 18%
// more instructions per byte than the serial pass (callgrind, a 5 MB random
// word on one thread), before its block loop found an exposed operand's
// field out of line, which took 9% off that loop's instructions (a 10 MB
// random word on four threads). With the room for a long run checked out
// of line too, the loop runs the serial pass's 24 instructions per
// operand, and with the "(" of a chunk's operands found from what its
// entries keep, not from its field words read again, the workers ran
// 167.9 M instructions on that word where they ran 184.5 M; and 165.2 M
// with the count of each chunk's operators 64 bytes a step, which is
// most of what they run more than the serial pass's 154.6 M.

#include "backward_pass.hpp"
#include "bits.hpp"
#include "block.hpp"
#include "memory.hpp"
#include "progress.hpp"
#include "record.hpp"

#include <postfix_to_infix.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace pti::detail {
namespace {

// The most levels a chunk may go above or below its end and still be read
// on a thread.
constexpr std::size_t mostChunkLevels = std::size_t{1} << 14;

// The fewest threads the passes read backward on: on two, a worker's 20%
// more instructions and its waits for the chunk after took what the second
// thread gained (the whole program on two CPUs, 50 MB balanced and random
// words from files, 3 to 7% slower than with the serial pass).
constexpr unsigned fewestBackwardThreads = 3;

// The largest chunk read on a thread: a count within it fits 32 bits.
constexpr std::size_t largestChunk = std::size_t{1} << 30;

// An operand that takes its entry from the chunks after its own.
struct ExposedOperand {
    std::size_t operand;  // its index among the word's operands
    std::size_t position; // in the text
    std::ptrdiff_t level; // relative to the chunk's end
    std::size_t partial;  // the operators read at its level in the chunk before it
};

// An operand with a long count, its count whole.
struct LongField {
    std::size_t operand; // its index among the word's operands
    std::size_t count;
};

// What a worker leaves of a chunk for the stitch.
struct ChunkSummary {
    std::size_t first = 0;    // the index among the word's operands of the chunk's first one
    std::size_t operands = 0; // counted before the workers read
    bool taken = false;       // read within mostChunkLevels, with as many operands as counted
    std::ptrdiff_t lowest = 0;
    std::ptrdiff_t end = 0;              // the level of the byte before the chunk
    std::size_t added = 0;               // to the entry of level `lowest`, after its last exposed operand
    std::vector<std::size_t> fresh;      // the entries of levels lowest + 1 to end, count times 4 plus code
    std::vector<ExposedOperand> exposed; // from the last in the text down
    std::vector<LongField> longs;        // the others with a long count, from the last down
    // The fields of the chunk's first operands, where they share their field
    // word with the chunk before, which stores that word: they are added to it.
    std::size_t sharedWord = 0;
    Word sharedFields = 0;
    // When asked for: the "(" before the operands whose fields the chunk
    // sets, long counts whole.
    std::size_t openings = 0;
};

// The entry that the levels a chunk inherits start from: a count of 32,
// marked as carried, which reads as a long count, so that an operand at
// such a level leaves the fast paths and is found to be exposed. What the
// chunk adds to it it counts from 32 up.
constexpr unsigned char inheritedEntry = carriedBit;
static_assert(countOf(inheritedEntry) == carryStep);

// The memory of one worker, kept from chunk to chunk: a window of levels
// mostChunkLevels above and below a chunk's end, and the carries. Neither is
// cleared: of the window a chunk sets what it reaches, and of the carries
// what it pushes, so that the pages it never reaches stay untouched.
struct ChunkWorkspace {
    static constexpr std::size_t above = mostChunkLevels + roomAbove + 64;
    static constexpr std::size_t below = mostChunkLevels + roomBelow + 64;
    std::unique_ptr<unsigned char[]> window = std::make_unique_for_overwrite<unsigned char[]>(above + below);
    std::unique_ptr<Carry[]> carries;
    std::size_t carryRoom = 0;
};

// The field of an operand whose entry at `at` reads as a long count: 0 for
// an exposed one, whose field the stitch sets, which lowers `lowest` to
// its level; out of line, which keeps the block loop's values in registers.
[[gnu::noinline]] inline Word chunkLongField(unsigned char* at, unsigned char*& lowest, std::size_t fieldWord,
                                             std::size_t slotsLeft, std::size_t position, ChunkSummary& s,
                                             LevelWindow& w)
{
    const std::size_t operand = fieldsPerWord * fieldWord + slotsLeft - 1;
    const std::size_t count = takeOpeningCount(at, w);
    if (at >= lowest) {
        s.exposed.push_back({operand, position, static_cast<std::ptrdiff_t>(levelOf(at, w)), count - carryStep});
        lowest = at + 1;
        return 0;
    }
    s.longs.push_back({operand, count});
    return fieldOf(codeOf(*at), longCount);
}

// takeLongRun in a worker's window, which starts at `window`: null when the
// run would reach past its top.
[[gnu::noinline]] inline unsigned char* takeChunkLongRun(unsigned char* at, const unsigned char* window,
                                                         std::string_view text, std::size_t q, std::size_t run,
                                                         std::size_t fieldWord, LevelWindow& w) noexcept
{
    if (static_cast<std::size_t>(at - window) < run + 16 + roomAbove)
        return nullptr;
    return takeLongRun(at, text, q, run, fieldWord, w);
}

// Reads chunk [a, b) of `text` backward, a multiple of 64 bytes unless it
// ends the text, filling `s` and the field words whose first field is the
// chunk's; false when the chunk is not to be taken.
inline bool readChunk(std::string_view text, std::size_t a, std::size_t b, ChunkSummary& s, Word* fields,
                      ChunkWorkspace& work, Record& record, bool countOpenings = false)
{
    // Each carry stands for 32 operators of the chunk, but the inherited
    // level's first.
    if (work.carryRoom < (b - a) / carryStep + 2) {
        work.carryRoom = (b - a) / carryStep + 2;
        work.carries = std::make_unique_for_overwrite<Carry[]>(work.carryRoom);
    }
    unsigned char* const window = work.window.get();
    unsigned char* const end = window + ChunkWorkspace::above; // the entry of the chunk's last byte's level, 0
    // The levels below the end that the chunk can reach, inherited.
    const std::size_t below = std::min(ChunkWorkspace::below, b - a + roomBelow + 64);
    std::memset(end, inheritedEntry, below);
    LevelWindow w{.entries = window,
                  .bottom = end + below,
                  .origin = reinterpret_cast<std::uintptr_t>(end),
                  .carries = work.carries.get(),
                  .carryRoom = work.carryRoom,
                  .spilledLongCounts = {},
                  .record = record};
    const auto levelAt = [&](const unsigned char* entry) { return static_cast<std::ptrdiff_t>(levelOf(entry, w)); };
    unsigned char* at = end - 1; // level 1, of an operand just after the chunk
    unsigned char* lowest = end; // the entry of the lowest level reached, inherited
    s.exposed.clear();
    s.longs.clear();
    s.fresh.clear();
    if (s.first + s.operands == 0)
        return false;
    // With no operands, the writer stands at the chunk before's last, and
    // takes none.
    const std::size_t last = s.first + s.operands - 1;
    FieldWriter out{fields, 0, last / fieldsPerWord, last % fieldsPerWord + 1};
    const std::size_t lastBase = (b - 1) & ~std::size_t{63};
    BlockCursor c{.base = lastBase, .runStart = lastBase + 64 - b};
    BlockEntries entries;
    for (;; c.base -= 64, c.runStart -= 64) {
        const Word operandBits = operandBitsOf(text, c);
        if (operandBits == 0) {
            c.entriesAbove = false;
        } else {
            // No more operands than counted, nor a level out of the window.
            const std::size_t slots = fieldsPerWord * out.fieldWord + out.slotsLeft - s.first;
            if ((slots < 64 && static_cast<std::size_t>(std::popcount(operandBits)) > slots) ||
                at < window + roomAbove || at + roomBelow > w.bottom)
                return false;
            loadRunEntries(text, c, entries);
            if (!takeOperandsOnly(operandBits, text.data(), at, out, c, w) &&
                !takeOperandsInTurn(operandBits, text.data(), at, out, c, entries, w)) {
                // As in takeOperands, the run entries from entries + from on.
                std::size_t from = 64 - c.runStart;
                for (Word bits = operandBits; bits != 0;) {
                    const std::size_t index = trailingZeros(bits);
                    bits &= bits - 1;
                    const std::size_t run = index + from - 64;
                    if (run <= 15) [[likely]] {
                        at = takeRun(run, from, text, at, out, c, entries, w);
                    } else if ((at = takeChunkLongRun(at, window, text, c.base + from, run, out.fieldWord, w)) ==
                               nullptr) {
                        return false;
                    }
                    from = 63 - index;
                    Word field = *at;
                    if (field >= firstLongField) [[unlikely]]
                        field = chunkLongField(at, lowest, out.fieldWord, out.slotsLeft, c.base + from, s, w);
                    out.append(field);
                }
                c.runStart = 64 - from;
            }
        }
        if (c.base == a)
            break;
    }
    if (w.overrun || fieldsPerWord * out.fieldWord + out.slotsLeft != s.first)
        return false;
    // The operators before the chunk's first operand, each one level above
    // the one after it.
    const std::size_t run = 64 - c.runStart;
    if (static_cast<std::size_t>(at - window) < run + 16)
        return false;
    unsigned char* level = at + 1;
    for (std::size_t p = a + run; p-- > a;) {
        addToCount(level, countStep, w);
        *--level = static_cast<unsigned char>(operatorCode(text[p]));
    }
    if (out.slotsLeft != fieldsPerWord) {
        s.sharedWord = out.fieldWord;
        s.sharedFields = out.wordInProgress << fieldBits * out.slotsLeft;
    }
    // The entries from the lowest level up, with what they carried: the
    // carries are those of these levels, the lowest first.
    s.lowest = levelAt(lowest);
    s.end = levelAt(level);
    std::size_t carry = 0;
    const auto carried = [&](std::ptrdiff_t l) {
        std::size_t count = 0;
        while (carry < w.carryCount && static_cast<std::ptrdiff_t>(w.carries[carry].level) == l)
            count += w.carries[carry++].count;
        return count;
    };
    s.added = countOf(*lowest) + carried(s.lowest) - carryStep;
    for (unsigned char* e = lowest - 1; e >= level; --e)
        s.fresh.push_back((countOf(*e) + carried(levelAt(e))) * countStep + codeOf(*e));
    if (countOpenings) {
        // Each operator of the chunk counts one "(" in one entry: what the
        // chunk's own operands did not take is left in the entries or
        // counted towards its exposed operands.
        std::size_t left = s.added;
        for (const std::size_t entry : s.fresh)
            left += entry / countStep;
        for (const ExposedOperand& x : s.exposed)
            left += x.partial;
        s.openings = (b - a - s.operands) - left;
    }
    return !w.overrun && carry == w.carryCount;
}

// The record's large pages faulted in ahead of the workers, one at a time,
// each by a worker that has just read a chunk. Else the first chunk to
// write in a page takes its fault, which zeroes 2 MiB: about 0.1 ms, but up
// to 10 ms where the host of a virtual machine gives that memory again (see
// slowLargePage); and the stitch, and with it every worker, waits for that
// chunk. The pages stay one ahead of the one the workers write in, which is
// the memory it costs.
class RecordAhead {
public:
    using Populate = bool (*)(Word* first, std::size_t words) noexcept;
    static constexpr std::size_t pageWords = largePage / sizeof(Word);

    // For the `words` field words at `fields`, which the backward pass
    // writes from the last down: none where they do not start a large page
    // or take fewer than two.
    RecordAhead(Word* fields, std::size_t words, Populate populate = populateWords) noexcept
        : fields_(fields), populate_(populate),
          from_(reinterpret_cast<std::uintptr_t>(fields) % largePage == 0 && words >= 2 * pageWords
                    ? (words - 1) / pageWords * pageWords
                    : 0)
    {
    }

    // With the field of operand `operand` written or to be written next:
    // faults in the page below the one that holds it, unless another
    // worker has, or has begun to. After a fault the system refuses, none.
    void below(std::size_t operand) noexcept
    {
        const std::size_t page = operand / fieldsPerWord / pageWords * pageWords;
        faultInAbove(page >= pageWords ? page - pageWords : 0);
    }

    // Faults in the next page below those faulted in, whatever the workers
    // write; false when none is left, or the system refuses.
    bool next() noexcept { return faultInAbove(0); }

    // False when there is no page to fault in.
    bool any() const noexcept { return from_.load(std::memory_order_relaxed) > 0; }

private:
    // Faults in the page below those faulted in, where that page starts at
    // or above word `target` and no other thread has claimed it. False when
    // it faulted in none; after the system refuses one, it never does.
    bool faultInAbove(std::size_t target) noexcept
    {
        for (std::size_t from = from_.load(std::memory_order_relaxed); from > target;) {
            if (from_.compare_exchange_weak(from, from - pageWords, std::memory_order_relaxed)) {
                if (populate_(fields_ + (from - pageWords), pageWords))
                    return true;
                from_.store(0, std::memory_order_relaxed);
                return false;
            }
        }
        return false;
    }

    Word* const fields_;
    const Populate populate_;
    std::atomic<std::size_t> from_; // the pages from this word on are faulted in, or under way
};

// Runs `read()`, a serial backward pass into the `words` field words at
// `fields`, while a thread of its own faults in their large pages from the
// last down, as RecordAhead, for a pass with a CPU to spare: the pass, which
// stores the fields from the last down, meets pages faulted in. Returns
// what `read` returns; without that thread where it cannot be had.
template <typename Read>
bool readWithRecordAhead(Word* fields, std::size_t words, const Read& read) noexcept
{
    RecordAhead ahead(fields, words);
    if (!ahead.any())
        return read();
    std::atomic<bool> done{false};
    std::thread faulting;
    try {
        faulting = std::thread([&] {
            while (!done.load(std::memory_order_relaxed) && ahead.next()) {
            }
        });
    } catch (...) {
        // The pass takes its faults itself.
    }
    const bool through = read();
    done.store(true, std::memory_order_relaxed);
    if (faulting.joinable())
        faulting.join();
    return through;
}

// Runs `job(worker, index)` for each index below `count` on `threads`
// threads, the calling one among them. False if one threw.
template <typename Job>
bool runOnThreads(unsigned threads, std::size_t count, const Job& job) noexcept
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto loop = [&](unsigned worker) noexcept {
        try {
            for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
                job(worker, i);
        } catch (...) {
            failed = true;
        }
    };
    std::vector<std::thread> others;
    try {
        for (unsigned t = 1; t < threads; ++t)
            others.emplace_back(loop, t);
    } catch (...) {
        failed = true;
    }
    loop(0);
    for (std::thread& t : others)
        t.join();
    return !failed;
}

// The stitch: the entries of the word per level, taken from the chunks'
// summaries from the last chunk to the first, which set the exposed
// operands' fields and push the long counts in the serial pass's order.
class Stitch {
public:
    Stitch(Record& record, const ChunkNotes* chunks, std::size_t chunkSize, std::size_t n,
           std::size_t* openings = nullptr) noexcept
        : record_(record), chunks_(chunks), chunkSize_(chunkSize), n_(n), openings_(openings)
    {
    }

    // Takes chunk i's summary, all the later chunks' taken; false when the
    // word is for the serial pass. The fields in a field word that an
    // earlier chunk stores wait until that chunk is taken. With `openings`,
    // sets openings[i] to the "(" before the chunk's operands, all but the
    // word's first (s.openings asked for).
    bool take(std::size_t i, const ChunkSummary& s)
    {
        const auto at = [&](std::ptrdiff_t level) { return static_cast<std::size_t>(base_ + level); };
        // No level at or below 1 before the first byte, which begins the result.
        // The first chunk's first operand is the word's: fewer operands than
        // counted leave it higher.
        if (!s.taken ||
            (i > 0 ? base_ + s.lowest < 1
                   : s.first != 0 || s.exposed.empty() || s.exposed.back().position != 0 || base_ + s.end != 0))
            return false;
        const std::size_t top = at(std::max<std::ptrdiff_t>(s.end, 0));
        if (counts_.size() <= top) {
            counts_.resize(top + 1, 0);
            codes_.resize(top + 1, 0);
        }
        const std::size_t after = std::min(n_, (i + 1) * chunkSize_);
        if (chunks_ != nullptr && after < n_ && after % chunks_->chunkSize == 0)
            chunks_->notes[after / chunks_->chunkSize - 1] = {s.first + s.operands, record_.longCounts.top};
        exposedLongs_.clear();
        std::size_t openings = s.openings;
        for (const ExposedOperand& x : s.exposed) {
            const std::size_t level = at(x.level);
            const std::size_t opening = counts_[level] + x.partial;
            if (x.position == 0) {
                record_.start = 0;
                record_.startOperand = 0;
                record_.startOpening = opening;
                late_.push_back({0, 0});
                continue;
            }
            openings += opening;
            const Word field = fieldOf(codes_[level], static_cast<unsigned>(std::min<std::size_t>(opening, longCount)));
            if (x.operand / fieldsPerWord == s.first / fieldsPerWord)
                late_.push_back({x.operand, field});
            else
                setField(x.operand, field);
            if (opening >= longCount)
                exposedLongs_.push_back({x.operand, opening});
        }
        counts_[at(s.lowest)] += s.added;
        for (std::size_t l = 0; l < s.fresh.size(); ++l) {
            counts_[at(s.lowest) + 1 + l] = s.fresh[l] / countStep;
            codes_[at(s.lowest) + 1 + l] = static_cast<unsigned char>(s.fresh[l] % countStep);
        }
        // The long counts in the order the serial pass pushes them: from the
        // last operand down.
        auto own = s.longs.begin();
        auto exposed = exposedLongs_.begin();
        while (own != s.longs.end() || exposed != exposedLongs_.end()) {
            const bool takeOwn =
                exposed == exposedLongs_.end() || (own != s.longs.end() && own->operand > exposed->operand);
            const LongField& l = takeOwn ? *own++ : *exposed++;
            if (!record_.longCounts.hasRoomFor(l.count - longCount))
                return false;
            record_.longCounts.push(l.count - longCount);
        }
        if (s.sharedFields != 0)
            late_.push_back({SIZE_MAX, s.sharedFields, s.sharedWord});
        // The chunks that store the field words from the chunk's first
        // operand's on are read: every chunk from this one on is.
        setLate(s.first);
        if (openings_ != nullptr)
            openings_[i] = openings;
        base_ += s.end;
        return true;
    }

    // Sets what take() left, once every chunk is read.
    void finish() noexcept { setLate(0); }

    // The "(" that at least begin the result, from the chunks taken: the
    // count of level 1, which only the word's first operand takes (a later
    // chunk whose operand takes it goes to the serial pass), and to which
    // the chunks before only add.
    std::size_t leading() const noexcept { return counts_[1]; }

private:
    struct Late {
        std::size_t operand; // SIZE_MAX for fields added to a field word
        Word field;
        std::size_t word = 0;
    };

    // Sets the late fields of the field words from that of operand `from` on.
    void setLate(std::size_t from) noexcept
    {
        const auto set = [&](const Late& l) {
            const std::size_t word = l.operand == SIZE_MAX ? l.word : l.operand / fieldsPerWord;
            if (word * fieldsPerWord < from)
                return false;
            if (l.operand == SIZE_MAX)
                record_.fields[l.word] |= l.field;
            else
                setField(l.operand, l.field);
            return true;
        };
        late_.erase(std::remove_if(late_.begin(), late_.end(), set), late_.end());
    }

    void setField(std::size_t j, Word field) noexcept
    {
        Word& word = record_.fields[j / fieldsPerWord];
        const auto shift = static_cast<unsigned>(fieldBits * (j % fieldsPerWord));
        word = (word & ~(fieldMask << shift)) | field << shift;
    }

    Record& record_;
    const ChunkNotes* chunks_;
    std::size_t chunkSize_;
    std::size_t n_;
    std::size_t* openings_;
    std::ptrdiff_t base_ = 1; // the level of the next chunk's last byte
    std::vector<std::size_t> counts_ = std::vector<std::size_t>(2, 0);
    std::vector<unsigned char> codes_ = std::vector<unsigned char>(2, 0);
    std::vector<LongField> exposedLongs_;
    std::vector<Late> late_;
};

// What readBackwardOnThreads did.
enum class ParallelBackward { threaded, serial };

// For tests: called on the thread about to read chunk `chunk` (from 0 at
// the text's front), before it counts its operands; what it throws is a
// failure of that thread, which sends the word to the serial pass.
struct BackwardHook {
    void (*beforeChunk)(void* context, std::size_t chunk) = nullptr;
    void* context = nullptr;
};

// Fills `record` (and the notes of `chunks`, whose chunk size is a multiple
// of `chunkSize`, itself a multiple of 64) as readBackward does, reading the
// text in chunks of `chunkSize` bytes on up to `threads` threads. Returns
// what readBackward returns; `how` tells whether the chunks were taken or
// the serial pass ran instead.
inline bool readBackwardOnThreads(std::string_view text, std::size_t operands, Record& record, Workspace& work,
                                  unsigned threads, std::size_t chunkSize, const ChunkNotes* chunks,
                                  ParallelBackward* how = nullptr, const Progress& behind = noBackwardProgress,
                                  const BackwardHook& hook = {}, const Follower* follower = nullptr)
{
    const std::size_t bottom = record.longCounts.top;
    const auto serial = [&] {
        record.longCounts.top = bottom;
        if (how != nullptr)
            *how = ParallelBackward::serial;
        if (follower == nullptr)
            return readBackward(text, operands, record, work, behind, chunks);
        // The follower works on the other threads as the serial pass notes the chunks.
        follower->restart(follower->context);
        std::atomic<bool> read{false};
        std::vector<std::thread> others;
        try {
            for (unsigned t = 1; t < threads; ++t)
                others.emplace_back([&, t] {
                    while (!read.load(std::memory_order_acquire))
                        if (!follower->work(follower->context, t))
                            std::this_thread::yield();
                });
        } catch (...) {
            // As many as the system gives; the rest waits for the end.
        }
        const bool through = readBackward(text, operands, record, work, behind, chunks, follower);
        read.store(true, std::memory_order_release);
        for (std::thread& t : others)
            t.join();
        return through;
    };
    const std::size_t n = text.size();
    if (n == 0 || operands == 0 || chunkSize % 64 != 0 || chunkSize > largestChunk ||
        (chunks != nullptr && chunks->chunkSize % chunkSize != 0))
        return serial();
    const std::size_t count = (n + chunkSize - 1) / chunkSize;
    threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, count));
    // The chunks from the last down, at most `ahead` past the last one not
    // read, so that the text is let go of behind them as the serial pass
    // lets go of it, and the summaries are stitched and let go of as they
    // come. Each worker counts the operands of its chunk, and passes on to
    // the chunk before how many lie after it, which gives the index of each
    // chunk's first operand. A chunk not taken sends the word to the serial
    // pass: the workers stop.
    constexpr std::size_t unknown = SIZE_MAX;
    const std::size_t ahead = 2 * std::size_t{threads} + 2;
    std::vector<ChunkSummary> summaries;
    std::vector<ChunkWorkspace> spaces;
    std::unique_ptr<std::atomic<std::size_t>[]> later; // later[i]: the operands after chunk i
    std::vector<bool> read;
    try {
        summaries.resize(count);
        spaces.resize(threads);
        later = std::make_unique<std::atomic<std::size_t>[]>(count);
        read.resize(count, false);
    } catch (...) {
        return serial();
    }
    for (std::size_t i = 0; i < count; ++i)
        later[i].store(i + 1 < count ? unknown : 0, std::memory_order_relaxed);
    const auto chunkEnd = [&](std::size_t i) { return std::min(n, (i + 1) * chunkSize); };
    std::atomic<bool> stop{false};
    std::mutex stitching;
    Stitch stitch(record, chunks, chunkSize, n, follower != nullptr ? follower->openings : nullptr);
    std::atomic<std::size_t> unread{count}; // every chunk from this one on is read and stitched
    std::size_t nextReport = behind.next;
    // Waits until `ready` or the workers stop, doing the follower's work
    // meanwhile when `worker` is given; false for a stop.
    const auto awaitOrStop = [&](const auto& ready, const unsigned* worker = nullptr) {
        while (!ready()) {
            if (stop.load(std::memory_order_relaxed))
                return false;
            if (worker == nullptr || follower == nullptr || !follower->work(follower->context, *worker))
                std::this_thread::yield();
        }
        return !stop.load(std::memory_order_relaxed);
    };
    RecordAhead recordAhead(record.fields, recordWords(operands));
    // Reads and stitches chunk count - 1 - j, setting `first` to the index
    // of its first operand once that is known.
    const auto readAndStitch = [&](unsigned worker, std::size_t j, std::size_t& first) {
        const std::size_t i = count - 1 - j;
        if (!awaitOrStop([&] { return unread.load(std::memory_order_acquire) <= i + ahead; }, &worker))
            return;
        if (hook.beforeChunk != nullptr)
            hook.beforeChunk(hook.context, i);
        const std::size_t a = i * chunkSize;
        const std::size_t operandsIn = chunkEnd(i) - a - block::countOperators(text.data() + a, chunkEnd(i) - a);
        std::size_t above = unknown;
        if (!awaitOrStop([&] { return (above = later[i].load(std::memory_order_acquire)) != unknown; }))
            return;
        if (above > operands || operandsIn > operands - above) {
            stop.store(true, std::memory_order_relaxed);
            return;
        }
        if (i > 0)
            later[i - 1].store(above + operandsIn, std::memory_order_release);
        ChunkSummary& s = summaries[i];
        s.operands = operandsIn;
        s.first = operands - above - operandsIn;
        first = s.first;
        s.taken = readChunk(text, a, chunkEnd(i), s, record.fields, spaces[worker], record, follower != nullptr);
        const std::lock_guard lock(stitching);
        read[i] = true;
        const std::size_t before = unread.load(std::memory_order_relaxed);
        std::size_t next = before;
        std::size_t firstOperand = 0;
        for (; next > 0 && read[next - 1]; --next) {
            ChunkSummary& done = summaries[next - 1];
            if (!stitch.take(next - 1, done)) {
                stop.store(true, std::memory_order_relaxed);
                return;
            }
            firstOperand = done.first;
            done = ChunkSummary{};
        }
        unread.store(next, std::memory_order_release);
        if (follower != nullptr && next != before)
            follower->stitched(follower->context, next, firstOperand, stitch.leading());
        // The chunk before reads the run entries of the 16 bytes after its end.
        const std::size_t readFrom = std::min(n, next * chunkSize + 16);
        if (behind.report != nullptr && readFrom < nextReport) {
            behind.report(behind.context, readFrom, nullptr);
            nextReport = readFrom > behind.step ? readFrom - behind.step : 0;
        }
    };
    // A worker that throws stops the others, which may wait for its chunk.
    if (!runOnThreads(threads, count,
                      [&](unsigned worker, std::size_t j) {
                          try {
                              std::size_t first = SIZE_MAX;
                              readAndStitch(worker, j, first);
                              if (first != SIZE_MAX)
                                  recordAhead.below(first);
                              if (follower != nullptr)
                                  follower->work(follower->context, worker);
                          } catch (...) {
                              stop.store(true, std::memory_order_relaxed);
                              throw;
                          }
                      }) ||
        unread.load(std::memory_order_relaxed) != 0)
        return serial();
    stitch.finish();
    if (how != nullptr)
        *how = ParallelBackward::threaded;
    return true;
}

} // namespace
} // namespace pti::detail
