# find_package(postfix-to-infix CONFIG) gives postfix-to-infix::conversion.
include(${CMAKE_CURRENT_LIST_DIR}/postfix-to-infix-targets.cmake)
