// Code that builds against 1.x, whose names are global, and against 2.x and
// later, whose names are in pti::, told apart by the version macros; and the
// macros, from the library's build, against the version the parent expects.
#include <postfix_to_infix.hpp>

#include <cstdio>
#include <string>

#if defined(PTI_VERSION_MAJOR) && PTI_VERSION_MAJOR >= 2
using pti::postfixToInfix;
#endif

static_assert(PTI_VERSION_MAJOR == EXPECTED_MAJOR && PTI_VERSION_MINOR == EXPECTED_MINOR &&
                  PTI_VERSION_PATCH == EXPECTED_PATCH,
              "the version macros are the project's version");
static_assert(PTI_VERSION == EXPECTED_MAJOR * 10000 + EXPECTED_MINOR * 100 + EXPECTED_PATCH,
              "PTI_VERSION is the version as one number");

int main()
{
    const std::string infix = postfixToInfix(std::string("ab+c*"));
    std::printf("%d.%d.%d %s\n", PTI_VERSION_MAJOR, PTI_VERSION_MINOR, PTI_VERSION_PATCH, infix.c_str());
    return infix == "((a+b)*c)" ? 0 : 1;
}
