// The string-stack method as a whole program, with the converter's dialogue:
// the baseline that the converter is measured against.
#include "reference.hpp"

#include <iostream>
#include <string>

int main()
{
    std::string postfixExpression;
    std::cout << "Enter postfix expression: ";
    std::cin >> postfixExpression;
    const std::string infixExpression = referencePostfixToInfix(postfixExpression);
    std::cout << std::endl << "Infix expression: " << infixExpression << std::endl;
    return 0;
}
