#include "parallel_backward.hpp"
#include "placed_backward.hpp"
#include "record_hook.hpp"
#include <postfix_to_infix.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The worked examples of doc/design.md: for each word, its result and the
// record that the backward pass leaves for it, as the note's tables give
// them. A change to the record fails here until the note is brought up to date.

namespace {

// A field as the note writes it: its value, the operator symbol it puts
// before the operand and its count of "(" (7 for "7 or more").
struct Field {
    unsigned value;
    char symbol;
    unsigned opening;
};

bool operator==(const Field& a, const Field& b)
{
    return a.value == b.value && a.symbol == b.symbol && a.opening == b.opening;
}

std::ostream& operator<<(std::ostream& os, const Field& field)
{
    return os << field.value << " ('" << field.symbol << "', " << field.opening << " \"(\")";
}

// `field` `times` over, after `first`.
std::vector<Field> fields(std::vector<Field> first, Field field, std::size_t times)
{
    first.insert(first.end(), times, field);
    return first;
}

struct WorkedExample {
    std::string name;
    std::string postfix;
    std::string infix;
    std::size_t start;
    std::size_t startOpening;
    std::vector<Field> fields; // of each operand after the first, in text order
    std::vector<std::size_t> longCounts;
};

void PrintTo(const WorkedExample& example, std::ostream* os)
{
    *os << example.name;
}

std::string times(std::string_view text, std::size_t count)
{
    std::string copies;
    for (std::size_t i = 0; i < count; ++i)
        copies += text;
    return copies;
}

// The note's tables. Field values: the code of the symbol (+ 0, * 1, / 2,
// - 3) plus 4 times the count of "(".
const WorkedExample workedExamples[] = {
    {
        "Levels",
        "xab+cd-*e/",
        "(((a+b)*(c-d))/e)",
        1, // a; x is left over
        3,
        {{0, '+', 0}, {5, '*', 1}, {3, '-', 0}, {2, '/', 0}}, // b, c, d, e
        {},
    },
    {
        "CountOfSevenOrMore",
        "abc+d+e+f+g+h+i+j+k+*",
        "(a*(((((((((b+c)+d)+e)+f)+g)+h)+i)+j)+k))",
        0,
        1,
        fields({{29, '*', 7}}, {0, '+', 0}, 9), // b, then c to k
        {9},
    },
    {
        "CountPast63",
        "ab" + times("c+", 100) + "-",
        "(a-" + std::string(100, '(') + "b" + times("+c)", 100) + ")",
        0,
        1,
        fields({{31, '-', 7}}, {0, '+', 0}, 100),
        {100},
    },
    {
        "NeighbouringLevelsPast63",
        "abc" + times("d+", 65) + "+" + times("f+", 69) + "*",
        "(a*" + std::string(70, '(') + "b+" + std::string(65, '(') + "c" + times("+d)", 65) + ")" + times("+f)", 69) +
            ")",
        0,
        1,
        fields({{29, '*', 7}, {28, '+', 7}}, {0, '+', 0}, 65 + 69), // b, c, then the d and the f
        {70, 65},
    },
    {
        "Spill",
        "zab" + std::string(4500, 'c') + std::string(4499, '+') + "+" + times("s+", 9) + "+" + times("r+", 7) + "*",
        "(z*" + std::string(8, '(') + "a+" + std::string(10, '(') + "b+" + times("(c+", 4499) + "c" +
            std::string(4499, ')') + ")" + times("+s)", 9) + ")" + times("+r)", 7) + ")",
        0,
        1,
        fields(fields({{29, '*', 7}, {28, '+', 7}}, {4, '+', 1}, 4499), {0, '+', 0}, 1 + 9 + 7), // a, b, c, s, r
        {8, 10},
    },
};

class WorkedExamples : public testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExamples, GiveTheResultAndTheRecordOfTheDesignNote)
{
    const WorkedExample& example = GetParam();
    EXPECT_EQ(pti::postfixToInfix(example.postfix), example.infix);
    std::string streamed;
    EXPECT_TRUE(pti::postfixToInfix(example.postfix, [&streamed](std::string_view piece) {
        streamed += piece;
        return true;
    }));
    EXPECT_EQ(streamed, example.infix);

    const auto record = pti::detail::recordOf(example.postfix);
    EXPECT_EQ(record.start, example.start);
    EXPECT_EQ(record.startOpening, example.startOpening);
    std::vector<Field> got;
    for (const unsigned field : record.fields)
        got.push_back({field, pti::detail::symbolOf[pti::detail::codeOf(field)], pti::detail::countOf(field)});
    EXPECT_EQ(got, example.fields);
    EXPECT_EQ(record.longCounts, example.longCounts);
}

INSTANTIATE_TEST_SUITE_P(DesignNote, WorkedExamples, testing::ValuesIn(workedExamples),
                         [](const testing::TestParamInfo<WorkedExample>& example) { return example.param.name; });

// The note's example of a forward pass in chunks of 64 bytes: the left chain
// x + y+ x 31 and the example of a count of 7 or more, added. The second
// chunk starts at 'b', operand 33, whose count of 9 is the only long count
// from there on; the operand before it is the 'a' just before the chunk.
TEST(DesignNote, ChunkOfTheForwardPass)
{
    std::string postfix = times("y+", 31);
    postfix.insert(postfix.begin(), 'x');
    postfix += "abc+d+e+f+g+h+i+j+k+*+";
    std::string infix(32, '(');
    infix += 'x';
    infix += times("+y)", 31);
    infix += "+(a*(((((((((b+c)+d)+e)+f)+g)+h)+i)+j)+k)))";
    ASSERT_EQ(postfix.size(), 85u);
    EXPECT_EQ(postfix.substr(63, 2), "ab");
    EXPECT_EQ(pti::postfixToInfix(postfix), infix);

    const auto notes = pti::detail::chunkNotesOf(postfix, 64);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].position, 64u);
    EXPECT_EQ(notes[0].field, 33u);
    EXPECT_EQ(notes[0].longCounts, std::vector<std::size_t>{9});

    std::vector<std::string> pieces;
    EXPECT_TRUE(pti::postfixToInfix(
        postfix,
        [&pieces](std::string_view piece) {
            pieces.emplace_back(piece);
            return true;
        },
        pti::Options{.pieceSize = 1024, .threads = 2, .chunkSize = 64}));
    // The first chunk's part of the result ends a piece, and the next piece
    // is the second chunk's.
    std::string joined;
    bool endsAPiece = false;
    for (const std::string& piece : pieces) {
        EXPECT_LE(piece.size(), 1024u);
        joined += piece;
        endsAPiece = endsAPiece || joined.size() == infix.find("*(");
    }
    EXPECT_TRUE(endsAPiece);
    EXPECT_EQ(joined, infix);
}

// The same word read backward in two chunks of 64 bytes, as the note's
// table of the backward pass on threads gives it, and the stitch's record
// against the serial pass's.
TEST(DesignNote, ChunksOfTheBackwardPass)
{
    using namespace pti::detail;
    std::string postfix = times("y+", 31);
    postfix.insert(postfix.begin(), 'x');
    postfix += "abc+d+e+f+g+h+i+j+k+*+";
    const std::size_t operators = block::countOperators(postfix.data(), postfix.size());
    ASSERT_EQ(operators, 42u);
    BackwardMemory memory(postfix.size() - operators, operators);
    Record record = memory.record();
    ChunkWorkspace space;

    ChunkSummary last;
    last.first = 33;
    last.operands = 10;
    ASSERT_TRUE(readChunk(postfix, 64, 85, last, record.fields, space, record, true));
    EXPECT_TRUE(last.exposed.empty());
    EXPECT_EQ(last.lowest, 0);
    EXPECT_EQ(last.added, 1u);                                                      // the last "+"
    EXPECT_EQ(last.fresh, std::vector<std::size_t>{fieldOf(operatorCode('+'), 1)}); // level 1: "+", and "*"'s "("
    EXPECT_EQ(last.end, 1);
    ASSERT_EQ(last.longs.size(), 1u);
    EXPECT_EQ(last.longs[0].operand, 33u); // b, after 9 "+" at its level
    EXPECT_EQ(last.longs[0].count, 9u);
    EXPECT_EQ(last.openings, 9u); // 11 operators, 1 kept at level 0 and 1 at level 1: b's 9

    ChunkSummary first;
    first.operands = 33;
    ASSERT_TRUE(readChunk(postfix, 0, 64, first, record.fields, space, record, true));
    ASSERT_EQ(first.exposed.size(), 2u);
    EXPECT_EQ(first.exposed[0].operand, 32u); // a, at the chunk's end
    EXPECT_EQ(first.exposed[0].level, 0);
    EXPECT_EQ(first.exposed[0].partial, 0u);
    EXPECT_EQ(first.exposed[1].position, 0u); // x, after 31 "+" at its level
    EXPECT_EQ(first.exposed[1].level, -1);
    EXPECT_EQ(first.exposed[1].partial, 31u);
    EXPECT_EQ(first.end, -2);
    EXPECT_EQ(first.openings, 0u); // 31 operators, all x's partial count

    // The stitch: a takes level 2's entry from the last chunk, "+" and one
    // "("; x takes level 1's count, the last chunk's 1 and its own 31.
    BackwardMemory serialMemory(postfix.size() - operators, operators);
    Record serial = serialMemory.record();
    Workspace serialWork = serialMemory.workspace();
    ASSERT_TRUE(readBackward(postfix, serial.operands, serial, serialWork));
    Record stitched = memory.record();
    Workspace work = memory.workspace();
    ParallelBackward how{};
    ASSERT_TRUE(readBackwardOnThreads(postfix, stitched.operands, stitched, work, 2, 64, nullptr, &how));
    EXPECT_EQ(how, ParallelBackward::threaded);
    EXPECT_EQ(stitched.startOpening, 32u);
    EXPECT_EQ(fieldAt(stitched.fields, 32), fieldOf(operatorCode('+'), 1));
    for (std::size_t j = 1; j < serial.operands; ++j)
        EXPECT_EQ(fieldAt(stitched.fields, j), fieldAt(serial.fields, j)) << "operand " << j;
    EXPECT_EQ(stitched.longCounts.top, serial.longCounts.top);
}

// The worked example without its left-over operand, its result written from
// its end by the backward pass in pieces of one byte: each operand's writes,
// in the order of the note's table, go below those before them.
TEST(DesignNote, TheResultFromTheEnd)
{
    using namespace pti::detail;
    const std::string postfix = "ab+cd-*e/";
    const std::string infix = "(((a+b)*(c-d))/e)";
    const std::size_t operators = block::countOperators(postfix.data(), postfix.size());
    struct Seen {
        std::string result;
        std::string placed; // the bytes in the order placed
        bool below = true;  // each at the offset below the one before
    } seen{std::string(infix.size(), '?'), {}};
    const auto place = [](void* context, std::size_t offset, std::string_view bytes) noexcept {
        Seen& s = *static_cast<Seen*>(context);
        s.below = s.below && bytes.size() == 1 && offset == s.result.size() - s.placed.size() - 1;
        if (offset < s.result.size())
            s.result[offset] = bytes[0];
        s.placed += bytes;
        return true;
    };
    BackwardMemory memory(postfix.size() - operators, operators, false);
    const Placement placement{place, nullptr, &seen, 1};
    ASSERT_EQ(placeBackward(postfix, memory, placement), PlacedFromTheEnd::placed);
    EXPECT_TRUE(seen.below);
    EXPECT_EQ(seen.result, infix);
    // The table's rows, e, d, c, b, a, each written from its last byte.
    std::string rows;
    for (const std::string_view row : {"/e)", "-d))", "*(c", "+b)", "(((a"})
        rows.append(row.rbegin(), row.rend());
    EXPECT_EQ(seen.placed, rows);
}

} // namespace
