# `cpack -G DEB` makes one Debian package per install component. Their
# Depends come from dpkg-shlibdeps, and the program is stripped in the
# package only.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program dev)
set(CPACK_PACKAGE_NAME postfix-to-infix)
set(CPACK_PACKAGE_VENDOR "postfix-to-infix developers")
set(CPACK_PACKAGE_CONTACT ${PTI_MAINTAINER})
# Each package's summary is the first line of its own description; a common
# one would be put before both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME postfix-to-infix)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "convert a postfix expression into fully parenthesised infix
postfix-to-infix asks for one arithmetic expression in postfix notation,
such as ab+c*, and prints it in infix notation with every operator
application in its own pair of parentheses, ((a+b)*c). Each character is
one token; + - * / are the operators. It runs in linear time at any length.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpostfix-to-infix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "C++ library converting postfix expressions into infix
The conversion behind postfix-to-infix, for C++17 and later programs: the
header postfix_to_infix.hpp and a static library, with a CMake package
(find_package(postfix-to-infix), target postfix-to-infix::conversion) and
a pkg-config module (postfix-to-infix). postfixToInfix turns ab+c* into
((a+b)*c), or throws std::invalid_argument naming the first operator that
lacks operands.")

include(CPack)
