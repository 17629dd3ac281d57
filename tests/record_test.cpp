#include "alphabet.hpp"
#include "outcome.hpp"
#include "record_hook.hpp"
#include "reference.hpp"
#include "shifts.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using pti::detail::recordOf;
using pti::detail::RecordView;

struct RecordCase {
    std::string name;
    std::string postfix;
    std::size_t start;
    std::size_t startOpening;
    std::vector<unsigned> fields;
    std::vector<std::size_t> longCounts;
};

void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordOf : public testing::TestWithParam<RecordCase> {};

// A field is its symbol's code ('+' 0, '*' 1, '/' 2, '-' 3) plus 4 times its
// count of "(", 7 for a long count.
TEST_P(RecordOf, GivesTheFieldsOfTheOperandsAfterTheFirst)
{
    const RecordCase& c = GetParam();
    const RecordView view = recordOf(c.postfix);
    EXPECT_EQ(view.start, c.start);
    EXPECT_EQ(view.startOpening, c.startOpening);
    EXPECT_EQ(view.fields, c.fields);
    EXPECT_EQ(view.longCounts, c.longCounts);
}

// Operands left over before the word move its first operand and nothing
// else: the same fields, at every offset of a block and past a second
// boundary, with the leftovers of every byte value.
TEST_P(RecordOf, TheSameFieldsAfterLeftoversAtEveryOffset)
{
    const RecordCase& c = GetParam();
    for (std::size_t count = 1; count <= shifts::mostShift; ++count) {
        const std::string leftovers = shifts::operandsFromTheCycle(count);
        const RecordView view = recordOf(leftovers + c.postfix);
        ASSERT_EQ(view.start, count + c.start) << count << " leftovers";
        ASSERT_EQ(view.startOpening, c.startOpening) << count << " leftovers";
        ASSERT_EQ(view.fields, c.fields) << count << " leftovers";
        ASSERT_EQ(view.longCounts, c.longCounts) << count << " leftovers";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, RecordOf,
    testing::Values(RecordCase{"LoneOperand", "a", 0, 0, {}, {}}, RecordCase{"LeftoverOperand", "ab", 1, 0, {}, {}},
                    // (((a+b)*(c-d))/e)
                    RecordCase{"AfterALeftover", "xab+cd-*e/", 1, 3, {0, 5, 3, 2}, {}},
                    // (a+(b-c))
                    RecordCase{"RightChain", "abc-+", 0, 1, {4, 3}, {}},
                    // (x*((((((((a+b)+c)+d)+e)+f)+g)+h)+i)): a has 8 "(", a long count
                    RecordCase{"LongCount", "xab+c+d+e+f+g+h+i+*", 0, 1, {29, 0, 0, 0, 0, 0, 0, 0, 0}, {8}},
                    // seven "(" before the first operand are no field
                    RecordCase{"OpeningBeforeTheFirst", "ab+c+d+e+f+g+h+", 0, 7, {0, 0, 0, 0, 0, 0, 0}, {}}),
    [](const testing::TestParamInfo<RecordCase>& row) { return row.param.name; });

// The infix that `text` gives by the meaning of its record alone.
std::string infixFromRecord(const std::string& text)
{
    const RecordView view = recordOf(text);
    constexpr char symbols[] = "+*/-";
    std::string infix(view.startOpening, '(');
    infix += text[view.start];
    std::size_t field = 0;
    std::size_t longCount = 0;
    for (std::size_t i = view.start + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (alphabet::isOperator(c)) {
            infix += ')';
            continue;
        }
        const unsigned f = view.fields.at(field++);
        infix += symbols[f & 3];
        infix.append((f >> 2) == 7 ? view.longCounts.at(longCount++) : f >> 2, '(');
        infix += c;
    }
    EXPECT_EQ(field, view.fields.size());
    EXPECT_EQ(longCount, view.longCounts.size());
    return infix;
}

// Valid words, some deep, with long runs and counts of "(" far past 7,
// against the reference.
TEST(RecordOf, RebuildsTheReferenceInfix)
{
    std::mt19937_64 random(20261224);
    for (int round = 0; round < 3000; ++round) {
        const auto length = std::uniform_int_distribution<std::size_t>(1, round < 2900 ? 200 : 20000)(random);
        const double operatorShare = std::uniform_real_distribution<double>(0.1, 0.5)(random);
        std::string word;
        std::size_t depth = 0;
        while (word.size() < length || depth != 1) {
            const bool op = depth >= 2 && (word.size() >= length || std::bernoulli_distribution(operatorShare)(random));
            word += op ? alphabet::operatorAt(random()) : alphabet::operandAt(random());
            depth = op ? depth - 1 : depth + 1;
        }
        ASSERT_EQ(infixFromRecord(word), referencePostfixToInfix(word)) << "postfix: " << word;
    }
}

// Words that hold every carry they can at once: `levels` nested levels, each
// with exactly the 64 operators of its own that make it carry, and one
// operator at level 1, so 64 levels + 1 operators in all, which the
// carries' allocation of operators / 64 + 1, level 1's included, just holds.
TEST(RecordOf, HoldsTheMostCarriesAtOnce)
{
    const auto addPairs = [](std::string& word, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            word += "c+";
    };
    for (std::size_t levels = 1; levels <= 8; ++levels) {
        std::string word(1, 'a');
        word.append(levels, 'b');
        addPairs(word, 64);
        for (std::size_t level = 1; level < levels; ++level) {
            word += '+';
            addPairs(word, 63);
        }
        word += '*';
        ASSERT_EQ(infixFromRecord(word), referencePostfixToInfix(word)) << levels << " levels";
    }
}

// The room that keepWindowRoom leaves before a block, wherever the entry at
// hand stands near either end of the window: 86 bytes above it, as a block
// rises at most 70 levels and the next block's spill moves the entries from
// 16 above that; and, once levels are spilled, 64 levels below it, as a
// block goes at most 64 down (doc/design.md, "How much room a block needs").
// Each position is one the pass can stand at before a block: none closer to
// the window's top than 16, from where a spill moves the entries.
TEST(KeepWindowRoom, LeavesWhatABlockNeedsAboveAndBelow)
{
    using namespace pti::detail;
    constexpr std::ptrdiff_t above = 86;
    constexpr std::ptrdiff_t below = 64;
    constexpr std::size_t fieldWord = 1000; // far above the packed levels
    std::vector<Word> fields(fieldWord + 1);
    std::vector<Word> longCounts(4);
    std::vector<Word> spilledLongCounts(4);
    std::vector<Carry> carries(1);
    for (std::size_t spilled : {std::size_t{0}, spillSize}) {
        for (std::ptrdiff_t offset = 16; offset < static_cast<std::ptrdiff_t>(windowSize); ++offset) {
            std::vector<unsigned char> window(windowSize);
            Record record{fields.data(), unaryStackIn(longCounts.data(), longCounts.size())};
            LevelWindow w{.entries = window.data(),
                          .bottom = window.data() + windowSize,
                          .origin = reinterpret_cast<std::uintptr_t>(window.data() + windowSize + spilled),
                          .carries = carries.data(),
                          .spilled = spilled,
                          .spilledLongCounts = unaryStackIn(spilledLongCounts.data(), spilledLongCounts.size()),
                          .record = record};
            unsigned char* at = window.data() + offset;
            const std::size_t level = levelOf(at, w);
            ASSERT_TRUE(keepWindowRoom(at, fieldWord, w)) << offset;
            EXPECT_EQ(levelOf(at, w), level) << offset;
            EXPECT_GE(at - w.entries, above) << "level " << level << ", " << w.spilled << " spilled";
            if (w.spilled > 0) {
                EXPECT_GE(w.entries + windowSize - 1 - at, below)
                    << "level " << level << ", " << w.spilled << " spilled";
            }
        }
    }
}

} // namespace
