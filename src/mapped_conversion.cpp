#include "mapped_conversion.hpp"

#include "conversion/backward_pass.hpp"
#include "conversion/checking_scan.hpp"
#include "conversion/forward_pass.hpp"

#include <algorithm>
#include <stdexcept>

using namespace pti::detail;

struct MappedConversion::Memory {
    Memory(std::size_t operands, std::size_t operators, std::size_t size)
        : backward(operands, operators), piece(new char[size + slack]), pieceSize(size)
    {
    }
    BackwardMemory backward;
    std::unique_ptr<char[]> piece;
    std::size_t pieceSize;
    std::size_t textStep = std::size_t{2} << 20;
    std::size_t recordStep = std::size_t{2} << 20;
};

MappedConversion::MappedConversion(const Input& in, std::size_t pieceSize) : in_(in)
{
    const std::size_t n = in.word().size();
    const std::size_t operators = in.operators();
    // A piece need not be larger than the whole result, nor smaller than a byte.
    memory_ =
        std::make_unique<Memory>(n - operators, operators, std::clamp<std::size_t>(pieceSize, 1, n + 2 * operators));
}

MappedConversion::~MappedConversion() = default;

void MappedConversion::setSteps(std::size_t textStep, std::size_t recordStep) noexcept
{
    memory_->textStep = textStep;
    memory_->recordStep = recordStep;
}

bool MappedConversion::run(const std::function<bool(std::string_view)>& write)
{
    const std::string_view text = in_.word();
    const std::size_t operands = text.size() - in_.operators();
    Memory& m = *memory_;
    Record record = m.backward.record();
    Workspace work = m.backward.workspace();
    // As the streamed entry point: the backward pass checks what it reads,
    // and the check from the front what lies before the result, or finds the
    // first operator short of operands in a word that the pass did not read
    // through. A word that has none of them was changed under the passes.
    if (!readBackward(text, operands, record, work)) {
        checkedOperatorCount(text);
        changed_ = true;
        return false;
    }
    if (record.start > 0)
        checkedOperatorCount(text.substr(0, record.start));
    return writeForward(text, record, {m.piece.get(), m.piece.get() + m.pieceSize, m.pieceSize, write});
}
