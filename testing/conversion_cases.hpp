#pragma once

// The tables of conversions and of rejected words, shared by the tests of
// every entry point: each row names its case, and its name is the name of its
// test. The words are exactly as the rows give them; the tests move them
// through blocks and chunks themselves.
#include "shapes.hpp"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cases {

using namespace std::string_literals;

// `times` copies of `text`, one after another.
inline std::string repeated(std::string_view text, std::size_t times)
{
    std::string copies;
    for (std::size_t i = 0; i < times; ++i)
        copies += text;
    return copies;
}

struct Conversion {
    std::string name;
    std::string postfix;
    std::string infix;
};

inline void PrintTo(const Conversion& conversion, std::ostream* os)
{
    *os << conversion.name;
}

// A row for a valid word whose infix is too long to write out: the infix
// from the tree-based method.
inline Conversion byTree(std::string name, const std::string& postfix)
{
    return {std::move(name), postfix, shapes::infixByTree(postfix)};
}

inline std::vector<Conversion> workedExamples()
{
    return {
        Conversion{"OneOperator", "ab+", "(a+b)"},
        Conversion{"SumTimesOperand", "ab+c*", "((a+b)*c)"},
        Conversion{"OperandPlusProduct", "abc*+", "(a+(b*c))"},
        Conversion{"SumTimesDifference", "ab+cd-*", "((a+b)*(c-d))"},
        Conversion{"LeftChain", "ab-c-", "((a-b)-c)"},
        Conversion{"RightChain", "abc--", "(a-(b-c))"},
        Conversion{"Digits", "12+3/", "((1+2)/3)"},
    };
}

inline std::vector<Conversion> edgeCases()
{
    return {
        // a lone operand gets no parentheses; digits are operands one by one
        Conversion{"LoneOperand", "a", "a"},
        Conversion{"DigitOperands", "12+", "(1+2)"},
        Conversion{"Minus", "ab-", "(a-b)"},
        Conversion{"Divide", "ab/", "(a/b)"},
        Conversion{"Times", "ab*", "(a*b)"},
        // leftover entries are dropped: the last complete expression is the result
        Conversion{"LeftoverDigits", "123", "3"},
        Conversion{"LeftoverOperand", "ab", "b"},
        Conversion{"LeftoverSum", "ab+c", "c"},
        Conversion{"SumAfterLeftover", "abc+", "(b+c)"},
        Conversion{"SumAfterLeftoverSum", "ab+cd+", "(c+d)"},
        Conversion{"ProductAfterLeftovers", "abc+de-f*", "((d-e)*f)"},
        // anything but the four operators is an operand, however it looks
        Conversion{"CaretIsAnOperand", "ab^", "^"},
        Conversion{"ParenthesesAreOperands", "a(+", "(a+()"},
        Conversion{"ParenthesesAroundMinus", "()-", "((-))"},
        Conversion{"BlankIsAnOperand", "a b++", "(a+( +b))"},
        Conversion{"ControlOperands", "\t\n+", "(\t+\n)"},
        Conversion{"ZeroByteOperand", "x\0+"s, "(x+\0)"s},
        Conversion{"ZeroBytesOnly", "\0\0*\0/"s, "((\0*\0)/\0)"s},
        Conversion{"HighByteOperands", "\x80\xff-", "(\x80-\xff)"},
        Conversion{"PunctuationOperands", "%.=", "="},
        // deeper shapes
        Conversion{"BalancedTree", "ab+cd+*ef+gh+**", "(((a+b)*(c+d))*((e+f)*(g+h)))"},
        Conversion{"RightChainOfThree", "abcd+++", "(a+(b+(c+d)))"},
        Conversion{"LeftChainOfThree", "ab+c+d+", "(((a+b)+c)+d)"},
    };
}

// Operands with many "(" of their own, around the counts where the backward
// pass keeps them another way.
inline std::vector<Conversion> manyOpening()
{
    return {
        // after "-" with 63 "(": an entry of 63 * 4 plus the code of "-", 255
        Conversion{"SixtyThreeOpeningAfterMinus", "xa" + repeated("b+", 63) + "-",
                   "(x-" + std::string(63, '(') + "a" + repeated("+b)", 63) + ")"},
        // two neighbouring levels with 9 and 13 "(", a and b, go out to memory under a
        // right chain of 5000 operands and come back
        byTree("NeighbouringLongCountsUnderARightChain", std::string(20, 'z') + "ab" + shapes::generate("right", 9999) +
                                                             "+" + repeated("s+", 12) + "+" + repeated("r+", 8) +
                                                             std::string(20, '*')),
    };
}

// Words that each reach a case of the passes that the other rows and the
// generated words miss.
inline std::vector<Conversion> oneCaseEach()
{
    return {
        // Long counts pushed on their stack over bits that held a longer count
        // before: each count must end in a 0 of its own, or the next one read
        // runs on into the old one.
        byTree("LongCountOverTheBitsOfALongerOne", std::string(4500, 'o') + std::string(2510, '+') +
                                                       repeated("x+", 15) + std::string(2510, 'y') +
                                                       std::string(4480, '+') + repeated("z+", 8) +
                                                       std::string(10, '+') + repeated("z+", 19) + std::string(9, '+')),
        // A block of operators only, between blocks with operands: the run
        // entries kept from the block read last are not those of the block
        // above the next one.
        byTree("BlockOfOperatorsOnlyBetweenOperands",
               "a" + repeated("b+", 30) + std::string(64, 'c') + "x-y" + std::string(64, '+') + "z++"),
    };
}

// Every valid row above.
inline std::vector<Conversion> allConversions()
{
    std::vector<Conversion> all;
    for (auto table : {workedExamples(), edgeCases(), manyOpening(), oneCaseEach()})
        for (auto& row : table)
            all.push_back(std::move(row));
    return all;
}

struct Rejection {
    std::string name;
    std::string postfix;
    std::string message;
};

inline void PrintTo(const Rejection& rejection, std::ostream* os)
{
    *os << rejection.name;
}

// Words with an operator short of operands, and the message for the first one.
inline std::vector<Rejection> outOfRange()
{
    return {
        Rejection{"LoneOperator", "+", "operator '+' at position 1 has fewer than two operands"},
        Rejection{"OneOperand", "a-", "operator '-' at position 2 has fewer than two operands"},
        Rejection{"OneEntryLeft", "ab*+", "operator '+' at position 4 has fewer than two operands"},
        Rejection{"OperatorFirst", "+ab", "operator '+' at position 1 has fewer than two operands"},
        Rejection{"OperandsAfterTheShortOne", "ab+/cd", "operator '/' at position 4 has fewer than two operands"},
        Rejection{"OperatorsAfterTheShortOne", "abc++*-", "operator '*' at position 6 has fewer than two operands"},
        Rejection{"ShortAtTheEnd", "ab+c*d+e/*", "operator '*' at position 10 has fewer than two operands"},
        // eight operands, then eight operators in the next eight-byte block
        Rejection{"EightOperandsEightOperators", "aaaaaaaa++++++++",
                  "operator '+' at position 16 has fewer than two operands"},
        // more waiting operators than the operands could ever take
        Rejection{"ThousandOperatorsAfterTwoOperands", "ab" + std::string(1000, '+'),
                  "operator '+' at position 4 has fewer than two operands"},
        // a long complete expression after the short operator
        Rejection{"LongExpressionAfterTheShortOne", "a*" + std::string(500, 'b') + std::string(499, '-'),
                  "operator '*' at position 2 has fewer than two operands"},
        // operands, then more operators than they can take, thousands of levels deep:
        // the levels that went out to memory have fewer operands left than they need
        Rejection{"DeepRunOneOperatorTooMany", std::string(1954, 'a') + std::string(4001, '-'),
                  "operator '-' at position 3908 has fewer than two operands"},
        Rejection{"DeepRunTwiceTooLong", std::string(4000, 'a') + std::string(8000, '-'),
                  "operator '-' at position 8000 has fewer than two operands"},
        Rejection{"DeepMixedOperators", repeated("ab", 1000) + repeated("+-*/", 1001),
                  "operator '/' at position 4000 has fewer than two operands"},
        // too few operands even to hold the levels that go out
        Rejection{"TooFewOperandsForTheLevelsOut", std::string(300, 'a') + std::string(5000, '+'),
                  "operator '+' at position 600 has fewer than two operands"},
    };
}

} // namespace cases
