#include "outcome.hpp"
#include "record_hook.hpp"
#include "reference.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using pti::detail::recordOf;
using pti::detail::RecordView;

struct RecordCase {
    std::string postfix;
    std::size_t start;
    std::size_t startOpening;
    std::vector<unsigned> fields;
    std::vector<std::size_t> longCounts;
};

void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.postfix);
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

INSTANTIATE_TEST_SUITE_P(Words, RecordOf,
                         testing::Values(RecordCase{"a", 0, 0, {}, {}}, RecordCase{"ab", 1, 0, {}, {}},
                                         // (((a+b)*(c-d))/e)
                                         RecordCase{"xab+cd-*e/", 1, 3, {0, 5, 3, 2}, {}},
                                         // (a+(b-c))
                                         RecordCase{"abc-+", 0, 1, {4, 3}, {}},
                                         // (x*((((((((a+b)+c)+d)+e)+f)+g)+h)+i)): a has 8 "(", a long count
                                         RecordCase{"xab+c+d+e+f+g+h+i+*", 0, 1, {29, 0, 0, 0, 0, 0, 0, 0, 0}, {8}},
                                         // seven "(" before the first operand are no field
                                         RecordCase{"ab+c+d+e+f+g+h+", 0, 7, {0, 0, 0, 0, 0, 0, 0}, {}}));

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
        if (c == '+' || c == '-' || c == '*' || c == '/') {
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
            word += op ? "+-*/"[random() % 4] : static_cast<char>('a' + random() % 3);
            depth = op ? depth - 1 : depth + 1;
        }
        ASSERT_EQ(infixFromRecord(word), referencePostfixToInfix(word)) << "postfix: " << word;
    }
}

} // namespace
