// The passes on a text that changes under them, as a file mapped by the
// program can: neither pass stores or reads a field past the record, however
// many more operands the text has by then, and the backward pass stores no
// carry or long count past its memory, however many more operators. Under
// the sanitizers, a read or a write outside that memory fails these tests.
#include "backward_pass.hpp"
#include "forward_pass.hpp"
#include "memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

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
    const auto repeated = [](std::string first, std::size_t count, const std::string& part, std::string_view last) {
        for (std::size_t i = 0; i < count; ++i)
            first += part;
        return first.append(last);
    };
    const struct {
        const char* name;
        std::size_t operators; // counted
        std::string text;
    } cases[] = {
        {"a level that carries", 0, repeated("xa", 64, "b+", "*")},
        // Room for two carries, level 1's and one more, where levels 2 and 3
        // carry at once.
        {"two levels that carry", 127, repeated(repeated("abb", 64, "c+", "+"), 63, "c+", "*")},
        {"long counts", 0, repeated("a", 30, repeated("b", 20, "c+", "*"), "")},
        {"long counts of spilled levels", 0, repeated(std::string(6001, 'a'), 6000, repeated("", 8, "c+", "+"), "")},
    };
    for (const auto& c : cases) {
        const std::size_t operands = c.text.size() - c.operators;
        BackwardMemory memory(operands, c.operators);
        Record record = memory.record();
        Workspace work = memory.workspace();
        EXPECT_FALSE(readBackward(c.text, operands, record, work)) << c.name;
    }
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
        const std::size_t operators = block::countOperators(c.recorded.data(), c.recorded.size());
        BackwardMemory memory(c.recorded.size() - operators, operators);
        Record record = memory.record();
        Workspace work = memory.workspace();
        ASSERT_TRUE(readBackward(c.recorded, c.recorded.size() - operators, record, work));
        char piece[64 + slack];
        std::string written;
        const std::function<bool(std::string_view)> write = [&](std::string_view part) {
            written += part;
            return true;
        };
        EXPECT_FALSE(writeForward(c.text, record, {piece, piece + 64, 64, write})) << c.recorded;
        EXPECT_TRUE(record.changed) << c.recorded;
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
        const std::size_t operators = block::countOperators(c.recorded.data(), c.recorded.size());
        BackwardMemory memory(c.recorded.size() - operators, operators);
        Record record = memory.record();
        Workspace work = memory.workspace();
        ASSERT_TRUE(readBackward(c.recorded, c.recorded.size() - operators, record, work));
        char piece[4096 + slack];
        std::string written;
        const std::function<bool(std::string_view)> write = [&](std::string_view part) {
            written += part;
            return true;
        };
        EXPECT_FALSE(writeForward(c.text, record, {piece, piece + 4096, 4096, write})) << c.recorded;
        EXPECT_TRUE(record.changed) << c.recorded;
        EXPECT_EQ(written, "") << c.recorded;
    }
}

} // namespace
