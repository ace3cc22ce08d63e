# The tests' support headers (tests/support, namespace testsupport), shared with the benchmarks.
# Both folders include this file, so it defines the target once whichever is read first.
include_guard(GLOBAL)

add_library(test_support INTERFACE)
target_include_directories(test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/..)
