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

// For tests: the notes that the backward pass leaves for a forward pass in
// chunks of `chunkSize` bytes (a multiple of 64) of `text`, a word that it
// reads through: at each multiple of `chunkSize` inside the word but 0 and
// after the result's first operand, the index among the operands of the
// first one from there on, and the long counts (whole) that a chunk from
// there takes, in order, to the end of the word.
struct ChunkNoteView {
    std::size_t position;
    std::size_t field;
    std::vector<std::size_t> longCounts;
};

inline std::vector<ChunkNoteView> chunkNotesOf(std::string_view text, std::size_t chunkSize)
{
    const std::size_t operators = block::countOperators(text.data(), text.size());
    const std::size_t operands = text.size() - operators;
    BackwardMemory memory(operands, operators);
    Record record = memory.record();
    const std::size_t bottom = record.longCounts.top; // of the empty stack
    Workspace work = memory.workspace();
    std::vector<ChunkNote> notes((text.size() - 1) / chunkSize);
    const ChunkNotes chunks{chunkSize, notes.data()};
    if (!readBackward(text, operands, record, work, noBackwardProgress, &chunks))
        throw std::invalid_argument("not read through by the backward pass");
    std::vector<ChunkNoteView> views;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const std::size_t position = (i + 1) * chunkSize;
        if (position <= record.start)
            continue;
        ChunkNoteView view{position, notes[i].field, {}};
        for (UnaryStack left{record.longCounts.bits, notes[i].longTop}; left.top < bottom;)
            view.longCounts.push_back(longCount + left.pop());
        views.push_back(view);
    }
    return views;
}

} // namespace
} // namespace pti::detail
