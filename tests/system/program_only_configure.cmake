# Configures the project afresh with its defaults while GoogleTest and Google Benchmark cannot be
# found: building and packaging the program must not need them (tests and benchmarks are options).
#
# Usage: cmake -DSOURCE_DIR=<project> -DBUILD_DIR=<scratch folder> -DGENERATOR=<generator>
#              -P program_only_configure.cmake

cmake_minimum_required(VERSION 3.22)

file(REMOVE_RECURSE "${BUILD_DIR}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
            -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the program's default configuration needs a test library:\n${output}")
endif()

# The program and the command line are still there to build.
file(READ "${BUILD_DIR}/CMakeFiles/TargetDirectories.txt" targets)
foreach(target bootloader bootloader-cli)
    string(FIND "${targets}" "/CMakeFiles/${target}.dir" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the default configuration has no target ${target}")
    endif()
endforeach()
file(REMOVE_RECURSE "${BUILD_DIR}")
