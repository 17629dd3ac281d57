#include "mapped_conversion.hpp"

#include "conversion/passes.hpp"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>

using namespace pti::detail;

struct MappedConversion::Memory {
    Memory(std::size_t operands, std::size_t operators, std::size_t size, bool fieldsStored)
        : backward(operands, operators, fieldsStored), piece(new char[size + slack]), pieceSize(size)
    {
    }
    BackwardMemory backward;
    std::unique_ptr<char[]> piece;
    std::size_t pieceSize;
    // Let go of in steps of this many bytes: the text in 2 MiB, on the
    // way down and again on the way up; the record in large pages, which
    // the forward pass reads from the front.
    std::size_t textStep = largePage;
    std::size_t recordStep = largePage;
    Threading threading{1, defaultChunkSize, {}, smallestThreadedWord};
};

namespace {

constexpr std::size_t pageSize = 4096;

// The most text that placed chunks let go of at once.
constexpr std::size_t placedLetGoStep = std::size_t{512} << 10;

// What the passes have left behind them.
struct Behind {
    const Input& in;
    std::uintptr_t recordBottom; // the forward pass has let go of the record's pages below here
    std::size_t recordStep;
    std::size_t textStep;
    std::size_t textTop;        // the backward pass has let go of the text from here on
    std::size_t textBottom = 0; // the forward pass, below here
};

// The backward pass's second sweep down a long run of operators reads again
// what it let go of on the first: those pages, since the last report of the
// sweep, are let go of again.
void letGoAbove(void* context, std::size_t position, const Word*) noexcept
{
    Behind& behind = *static_cast<Behind*>(context);
    behind.in.letGo(position, std::max(behind.textTop, position + 2 * behind.textStep));
    behind.textTop = std::min(behind.textTop, position);
}

void letGoBelow(void* context, std::size_t position, const Word* fieldWord) noexcept
{
    Behind& behind = *static_cast<Behind*>(context);
    behind.in.letGo(behind.textBottom, position);
    behind.textBottom = position;
    // The record's pages below the field word at hand, in whole steps, which
    // are whole large pages where the record starts at one.
    const std::uintptr_t done = reinterpret_cast<std::uintptr_t>(fieldWord) / behind.recordStep * behind.recordStep;
    if (done > behind.recordBottom) {
        ::madvise(reinterpret_cast<void*>(behind.recordBottom), done - behind.recordBottom, MADV_DONTNEED);
        behind.recordBottom = done;
    }
}

// The let-go behind both passes, through the text in steps of `textStep`
// and through the record from its first whole page on.
struct LetGoBehind {
    LetGoBehind(const Input& in, const Word* record, std::size_t textStep, std::size_t recordStep)
        : behind{in, (reinterpret_cast<std::uintptr_t>(record) + pageSize - 1) & ~(pageSize - 1), recordStep, textStep,
                 in.word().size()},
          down{in.word().size() > textStep ? in.word().size() - textStep : 0, textStep, letGoAbove, &behind},
          up{textStep, textStep, letGoBelow, &behind}
    {
    }
    LetGoBehind(const LetGoBehind&) = delete;
    LetGoBehind& operator=(const LetGoBehind&) = delete;

    Behind behind;
    const Progress down;
    const Progress up;
};

void letGoPlaced(const void* letGoContext, std::size_t first, std::size_t last) noexcept
{
    static_cast<const Input*>(letGoContext)->letGo(first, last);
}

} // namespace

MappedConversion::MappedConversion(const Input& in, std::size_t pieceSize, unsigned threads, bool placed) : in_(in)
{
    const std::size_t n = in.word().size();
    const std::size_t operators = in.operators();
    Threading threading{threads, defaultChunkSize, {}, smallestThreadedWord};
    // A result placed from its end stores no fields.
    const bool fieldsStored = !placed || !placesFromTheEnd(threadsFor(n, threading));
    // A piece need not be larger than the whole result, nor smaller than a byte.
    memory_ = std::make_unique<Memory>(n - operators, operators,
                                       std::clamp<std::size_t>(pieceSize, 1, n + 2 * operators), fieldsStored);
    memory_->threading = threading;
}

bool MappedConversion::threaded() const noexcept
{
    return threadsFor(in_.word().size(), memory_->threading) > 1;
}

MappedConversion::~MappedConversion() = default;

void MappedConversion::setSteps(std::size_t textStep, std::size_t recordStep) noexcept
{
    memory_->textStep = textStep;
    memory_->recordStep = recordStep;
}

bool MappedConversion::runPlaced(bool (*place)(void* context, std::size_t offset, std::string_view bytes) noexcept,
                                 void* context)
{
    Memory& m = *memory_;
    LetGoBehind letGo(in_, m.backward.fields.get(), m.textStep, m.recordStep);
    // The chunks placed as they come let go of their text in steps of four
    // chunks at most, which keep fewer of them mapped than steps of the
    // text's; the record stays whole until the end.
    const Placement placement{place, letGoPlaced, context, m.pieceSize, &in_, std::min(m.textStep, placedLetGoStep)};
    const Passes passes = runPlacedPasses(in_.word(), m.backward, m.piece.get(), placement, placedSize_, letGo.down,
                                          letGo.up, m.threading);
    changed_ = passes == Passes::notReadThrough || passes == Passes::changed;
    return passes == Passes::written;
}

bool MappedConversion::run(const std::function<bool(std::string_view)>& write)
{
    Memory& m = *memory_;
    LetGoBehind letGo(in_, m.backward.fields.get(), m.textStep, m.recordStep);
    // A word that is not read through, or whose operands do not match its
    // record, was changed under the passes.
    const Passes passes =
        runPasses(in_.word(), m.backward, {m.piece.get(), m.piece.get() + m.pieceSize, m.pieceSize, write}, letGo.down,
                  letGo.up, m.threading);
    changed_ = passes == Passes::notReadThrough || passes == Passes::changed;
    return passes == Passes::written;
}
