/*
 * Prints one successful conversion, then one rejected word's error.
 */
#include <postfix_to_infix.hpp>

#include <iostream>
#include <stdexcept>

int main()
{
    std::cout << pti::postfixToInfix("ab+c*") << '\n';
    // After "ab*" one entry remains, so "+" falls short.
    try {
        std::cout << pti::postfixToInfix("ab*+") << '\n';
    } catch (const std::invalid_argument& error) {
        std::cout << "error: " << error.what() << '\n';
    }
}
