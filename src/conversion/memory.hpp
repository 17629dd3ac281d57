#pragma once

// The memory of a conversion besides the text and the piece: the record
// (record.hpp) and the backward pass's workspace, allocated together for the
// size of the word.

#include "bits.hpp"
#include "record.hpp"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace pti::detail {
namespace {

// What the entry of `level` has carried out, in steps of 32.
struct Carry {
    std::size_t level;
    std::size_t count;
};

// The memory of the backward pass besides the record.
struct Workspace {
    Carry* carries;               // one for each level whose entry carries
    UnaryStack spilledLongCounts; // the long counts, less 7, of the levels taken out
};

using ZeroedWords = std::unique_ptr<Word, decltype(&std::free)>;

// `count` words of 0 bits, or std::bad_alloc. Zeroed by calloc, whose large
// blocks are fresh pages: only the part that is written becomes resident.
inline ZeroedWords zeroedWords(std::size_t count)
{
    ZeroedWords words(static_cast<Word*>(std::calloc(count, sizeof(Word))), &std::free);
    if (!words)
        throw std::bad_alloc();
    return words;
}

// The memory for the record of a word and the backward pass's workspace.
struct BackwardMemory {
    std::unique_ptr<Word[]> fields;
    std::size_t longCountWords;
    ZeroedWords longCounts;
    std::unique_ptr<Carry[]> carries;
    std::size_t spilledLongCountWords;
    ZeroedWords spilledLongCounts;

    BackwardMemory(std::size_t operands, std::size_t operators)
        : fields(new Word[operands / fieldsPerWord + 1]), longCountWords(wordsForBits(operators)),
          longCounts(zeroedWords(longCountWords)),
          // Each carry but level 1's stands for 64 operators or more of its
          // own. Each spilled long count takes at most a bit per operator of
          // its own, but level 1's at most 26 bits more.
          carries(new Carry[operators / 64 + 2]), spilledLongCountWords(wordsForBits(operators + 128)),
          spilledLongCounts(zeroedWords(spilledLongCountWords))
    {
        // The forward pass starts by loading the field word of the field
        // after the first operand's; when that operand is the last one and ends
        // a full field word, this is one the backward pass never stores, with no
        // field used.
        fields[operands / fieldsPerWord] = 0;
    }

    Record record() noexcept { return {fields.get(), unaryStackIn(longCounts.get(), longCountWords)}; }

    Workspace workspace() noexcept
    {
        return {carries.get(), unaryStackIn(spilledLongCounts.get(), spilledLongCountWords)};
    }
};

} // namespace
} // namespace pti::detail
