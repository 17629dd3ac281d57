// The passes on a text that changes under them, as a file mapped by the
// program can: neither pass stores or reads a field past the record, however
// many more operands the text has by then, and the backward pass stores no
// carry or long count past its memory, however many more operators. Under
// the sanitizers, a read or a write outside that memory fails these tests.
#include "backward_pass.hpp"
#include "forward_pass.hpp"
#include "memory.hpp"
#include "overcounted_words.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace pti::detail;

// Valid words whose results need more fields than the record has for the
// operands that the backward pass was told of, fewer than the word has.
TEST(ChangedText, TheBackwardPassStoresNoFieldBelowTheRecord)
{
    const struct {
        std::size_t operands;
        std::string text;
    } cases[] = {
        {1, "abc++"},
        {2, "ab+c+d+"},
        {12, std::string(14, 'a') + std::string(13, '+')},
        {13, std::string(30, 'x') + std::string(29, '*')},
        {63, std::string(65, 'x') + std::string(64, '*')},
        {500, std::string(600, 'y') + std::string(599, '-')},
        {70,
         [] {
             std::string left = "a";
             for (int i = 0; i < 100; ++i)
                 left += "b-";
             return left;
         }()},
    };
    for (const auto& c : cases) {
        BackwardMemory memory(c.operands, c.text.size() - c.operands);
        Record record = memory.record();
        Workspace work = memory.workspace();
        EXPECT_FALSE(readBackward(c.text, c.operands, record, work)) << c.text.size() << " bytes";
    }
}

// Valid words with more operators than the memory was had for, as counted
// in another text of the same length: the carries, the long counts and the
// long counts of the spilled levels. The pass stops where one of them would
// go past its memory.
TEST(ChangedText, TheBackwardPassStoresNoCarryOrLongCountPastItsMemory)
{
    // Levels 2 and 3 carry at once, where there is room for two carries,
    // level 1's and one more.
    std::string twoCarrying = "abb";
    twoCarrying += cases::repeated("c+", 64);
    twoCarrying += '+';
    twoCarrying += cases::repeated("c+", 63);
    twoCarrying += '*';
    const struct {
        const char* name;
        std::size_t operators; // counted
        std::string text;
    } cases[] = {
        {"a level that carries", 0, overcounted::carrying()},
        {"two levels that carry", 127, twoCarrying},
        {"long counts", 0, overcounted::longCounts()},
        {"long counts of spilled levels", 0, overcounted::spilledLongCounts()},
    };
    for (const auto& c : cases) {
        const std::size_t operands = c.text.size() - c.operators;
        BackwardMemory memory(operands, c.operators);
        Record record = memory.record();
        Workspace work = memory.workspace();
        EXPECT_FALSE(readBackward(c.text, operands, record, work)) << c.name;
    }
}

// The record of `recorded`, then the forward pass over `text`, of the same
// length, in pieces of `pieceSize`: what it returned, whether it set
// `changed`, and what it wrote.
struct ForwardOverChanged {
    bool written;
    bool changed;
    std::string out;
};

ForwardOverChanged forwardOverChanged(const std::string& recorded, const std::string& text, std::size_t pieceSize)
{
    const std::size_t operators = block::countOperators(recorded.data(), recorded.size());
    BackwardMemory memory(recorded.size() - operators, operators);
    Record record = memory.record();
    Workspace work = memory.workspace();
    if (!readBackward(recorded, recorded.size() - operators, record, work)) {
        ADD_FAILURE() << "not read through: " << recorded;
        return {true, false, {}};
    }
    std::vector<char> piece(pieceSize + slack);
    std::string out;
    const std::function<bool(std::string_view)> write = [&out](std::string_view part) {
        out += part;
        return true;
    };
    const bool written = writeForward(text, record, {piece.data(), piece.data() + pieceSize, pieceSize, write});
    return {written, record.changed, out};
}

// The record of one word, then the forward pass over another of the same
// length with more operands after the first operand of the result: it stops
// with `changed` set, having written a prefix at most.
TEST(ChangedText, TheForwardPassReadsNoFieldPastTheRecord)
{
    const struct {
        std::string recorded;
        std::string text;
    } cases[] = {
        {"ab+", "abc"},
        {"abc++", "abcde"},
        {"ab+c-d*e/", "ab+cdefgh"},
        {std::string(40, 'a') + std::string(39, '+'), std::string(79, 'a')},
        {"a" + std::string(300, 'b') + std::string(300, '*'), std::string(601, 'q')},
        {[] {
             std::string left = "a";
             for (int i = 0; i < 400; ++i)
                 left += "b-";
             return left;
         }(),
         std::string(801, 'z')},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.recorded.size(), c.text.size());
        const ForwardOverChanged forward = forwardOverChanged(c.recorded, c.text, 64);
        EXPECT_FALSE(forward.written) << c.recorded;
        EXPECT_TRUE(forward.changed) << c.recorded;
    }
}

// The same with fewer operands than the record has fields for: the fields
// left over at the end show it, before the last piece is written.
TEST(ChangedText, TheForwardPassFindsFieldsLeftOver)
{
    const struct {
        std::string recorded;
        std::string text;
    } cases[] = {
        {"ab+c-", "ab+--"},
        {"abc++", "ab+++"},
        {std::string(40, 'a') + std::string(39, '+'), std::string(30, 'a') + std::string(49, '+')},
        {"a" + std::string(300, 'b') + std::string(300, '*'), "a" + std::string(299, 'b') + std::string(301, '*')},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.recorded.size(), c.text.size());
        const ForwardOverChanged forward = forwardOverChanged(c.recorded, c.text, 4096);
        EXPECT_FALSE(forward.written) << c.recorded;
        EXPECT_TRUE(forward.changed) << c.recorded;
        EXPECT_EQ(forward.out, "") << c.recorded;
    }
}

} // namespace
