# find_package(postfix-to-infix CONFIG) gives postfix-to-infix::conversion.
include(CMakeFindDependencyMacro)
find_dependency(Threads) # the static library reads long texts on two threads
include(${CMAKE_CURRENT_LIST_DIR}/postfix-to-infix-targets.cmake)
