#include <postfix_to_infix.hpp>

#include <iostream>
#include <stdexcept>

int main()
{
    std::cout << postfixToInfix("ab+c*") << '\n';
    try {
        std::cout << postfixToInfix("ab*+") << '\n';
    } catch (const std::invalid_argument& error) {
        std::cout << "error: " << error.what() << '\n';
    }
}
