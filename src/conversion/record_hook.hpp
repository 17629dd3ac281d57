#pragma once

// For tests: the record that the backward pass leaves for a word, in a form
// that a test compares with a table.

#include "backward_pass.hpp"
#include "block.hpp"
#include "memory.hpp"
#include "record.hpp"

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace pti::detail {
namespace {

// For tests: the record of `text`, a word that the backward pass reads
// through (one with no operator short of operands from the first operand of
// the result on). `start` is the 0-based position of the result's first
// operand, `startOpening` its count of "(", `fields` the field of each
// operand after it in text order (code in bits 0-1, count in bits 2-4, 7
// for a long count), `longCounts` the long counts (7 and more, whole) in the
// order the forward pass takes them. Throws std::invalid_argument for a word
// the pass does not read through.
struct RecordView {
    std::size_t start;
    std::size_t startOpening;
    std::vector<unsigned> fields;
    std::vector<std::size_t> longCounts;
};

inline RecordView recordOf(std::string_view text)
{
    if (text.empty())
        throw std::invalid_argument("empty expression");
    const std::size_t operators = block::countOperators(text.data(), text.size());
    const std::size_t operands = text.size() - operators;
    BackwardMemory memory(operands, operators);
    Record record = memory.record();
    Workspace work = memory.workspace();
    if (!readBackward(text, operands, record, work))
        throw std::invalid_argument("not read through by the backward pass");
    RecordView view{record.start, record.startOpening, {}, {}};
    for (std::size_t j = record.startOperand + 1; j < operands; ++j) {
        const auto field = static_cast<unsigned>(fieldAt(record.fields, j));
        view.fields.push_back(field);
        if (countOf(field) == longCount)
            view.longCounts.push_back(longCount + record.longCounts.pop());
    }
    return view;
}

} // namespace
} // namespace pti::detail
