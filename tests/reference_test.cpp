// The tree method against the string-stack reference, which it stands in for
// on words too long for the other: the same result or the same error on every
// short word over a few symbols, on random words, and on the rows both must
// give; and against the shapes' own tree on long words, which only a linear
// method can take.
#include "alphabet.hpp"
#include "outcome.hpp"
#include "reference.hpp"
#include "shapes.hpp"
#include "tree.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

struct Row {
    std::string postfix;
    std::string outcome;
};

TEST(TreePostfixToInfix, GivesTheRowsOfBothMethods)
{
    const Row rows[] = {
        {"", "error: empty expression"},
        {"a", "a"},
        {"ab+", "(a+b)"},
        {"ab+c*", "((a+b)*c)"},
        {"abc--", "(a-(b-c))"},
        {"ab/", "(a/b)"},
        // leftover entries before the last complete expression are dropped
        {"ab", "b"},
        {"abc+", "(b+c)"},
        {"ab+cd+", "(c+d)"},
        // every byte but the four operators is an operand
        {"x\0+"s, "(x+\0)"s},
        {"\x80\xab-", "(\x80-\xab)"},
        {",.*", "(,*.)"},
        // the first operator from the front that is short, 1-based
        {"+", "error: operator '+' at position 1 has fewer than two operands"},
        {"a-", "error: operator '-' at position 2 has fewer than two operands"},
        {"ab*+", "error: operator '+' at position 4 has fewer than two operands"},
        {"ab+/cd", "error: operator '/' at position 4 has fewer than two operands"},
        {"a*" + std::string(50, 'b') + std::string(49, '-'),
         "error: operator '*' at position 2 has fewer than two operands"},
    };
    for (const auto& [postfix, expected] : rows) {
        EXPECT_EQ(outcome(treePostfixToInfix, postfix), expected) << testing::PrintToString(postfix);
        EXPECT_EQ(outcome(referencePostfixToInfix, postfix), expected) << testing::PrintToString(postfix);
    }
}

// Calls `check` on every word of up to `length` characters over `symbols`
// that extends `word`.
template <typename Check>
void everyWord(std::string& word, std::string_view symbols, std::size_t length, const Check& check)
{
    check(word);
    if (word.size() == length)
        return;
    for (const char c : symbols) {
        word += c;
        everyWord(word, symbols, length, check);
        word.pop_back();
    }
}

// Two operands, one of them a high byte, and the operators: every word
// of up to seven characters, about a third of a million.
TEST(TreePostfixToInfix, AgreesWithTheReferenceOnEveryShortWord)
{
    std::string word;
    std::size_t differences = 0;
    everyWord(word, "a\xab"s + std::string(alphabet::operators), 7, [&differences](const std::string& w) {
        if (outcome(treePostfixToInfix, w) != outcome(referencePostfixToInfix, w) && ++differences <= 5)
            ADD_FAILURE() << testing::PrintToString(w);
    });
    EXPECT_EQ(differences, 0u);
}

// Random words of up to 400 bytes over every byte value, operators more or
// less frequent, so that some go deep, some leave many entries over and some
// fall short late.
TEST(TreePostfixToInfix, AgreesWithTheReferenceOnRandomWords)
{
    std::mt19937_64 random(20261224);
    for (int round = 0; round < 20000; ++round) {
        const auto length = std::uniform_int_distribution<std::size_t>(0, 400)(random);
        std::bernoulli_distribution isOperatorNext(std::uniform_real_distribution<double>(0.2, 0.6)(random));
        std::string word;
        for (std::size_t i = 0; i < length; ++i)
            word += isOperatorNext(random) ? alphabet::operatorAt(random()) : static_cast<char>(random() % 256);
        ASSERT_EQ(outcome(treePostfixToInfix, word), outcome(referencePostfixToInfix, word))
            << testing::PrintToString(word);
    }
}

// Words of three million bytes, a million levels deep for the right chain:
// the walk keeps its own stack, not the call stack's.
TEST(TreePostfixToInfix, AgreesWithTheShapesTreeOnLongWords)
{
    for (const char* shape : {"left", "right", "balanced", "random"}) {
        const std::string word = shapes::generate(shape, (std::size_t{3} << 20) + 1);
        EXPECT_EQ(treePostfixToInfix(word), shapes::infixByTree(word)) << shape;
        EXPECT_EQ(treePostfixToInfix("xy" + word), shapes::infixByTree(word)) << shape << " after leftovers";
    }
}

} // namespace
