# Test helpers. Included by the root CMakeLists before src/ and tests/.
#
#   tarnwell_unit_test(<name> <sources>... [LIBS <libs>...] [TIMEOUT <s>] [COST <s>] [LABELS <l>...])
#       GoogleTest executable linked with tarnwell_core and gtest_main.
#   tarnwell_integration_test(<name> <sources>... [LIBS ...] [TIMEOUT <s>] [COST <s>] [LABELS ...])
#       GoogleTest executable linked with tarnwell_harness and gtest_main; built
#       after tarnwell.exe and the fake targets; sees their Windows paths.
#   tarnwell_benchmark(<name> <sources>... [LIBS ...] [TIMEOUT <s>])
#       Plain executable linked with tarnwell_core and tarnwell_harness, label
#       "bench"; scripts/test.sh leaves these out (ctest -L bench runs them).
#
# Each executable is one ctest test run through Wine (the toolchain's
# emulator). Tests are not discovered per case: discovery would run Wine at
# build time, and one process per executable keeps ctest fast under Wine.

set(TARNWELL_GOOGLETEST_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources (Debian package googletest)")
set(TARNWELL_UNIT_TIMEOUT 300 CACHE STRING "ctest time-out of a unit test executable, seconds")
set(TARNWELL_INTEGRATION_TIMEOUT 900 CACHE STRING "ctest time-out of an integration test executable, seconds")

function(tarnwell_add_googletest)
    if(TARGET GTest::gtest_main)
        return()
    endif()
    # Built with our toolchain, inside our build tree, only when a test links it.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(gtest_build_tests OFF CACHE BOOL "" FORCE)
    set(gtest_build_samples OFF CACHE BOOL "" FORCE)
    add_subdirectory("${TARNWELL_GOOGLETEST_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    # Their warnings are not ours to fix.
    foreach(t gtest gtest_main gmock gmock_main)
        if(TARGET ${t})
            target_compile_options(${t} PRIVATE -w)
        endif()
    endforeach()
endfunction()

# The headers nearly every test includes (Windows' and GoogleTest's are most of a test's
# compile time), compiled once per build tree and reused by every unit and integration test.
function(_tarnwell_add_test_pch)
    if(TARGET tarnwell_test_pch)
        return()
    endif()
    tarnwell_add_googletest()
    set(source "${CMAKE_BINARY_DIR}/tarnwell_test_pch.cpp")
    file(WRITE "${source}" "// The precompiled headers' own translation unit.\n")
    add_library(tarnwell_test_pch STATIC "${source}")
    target_link_libraries(tarnwell_test_pch PRIVATE GTest::gtest)
    target_compile_options(tarnwell_test_pch PRIVATE -O0)
    target_precompile_headers(tarnwell_test_pch PRIVATE
        <windows.h> <gtest/gtest.h> <algorithm> <atomic> <functional> <map> <memory> <optional>
        <set> <string> <thread> <vector>)
endfunction()

function(_tarnwell_test_executable name kind)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT;COST" "LIBS;LABELS")
    if(NOT arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${name}: no sources")
    endif()
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${arg_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    if(arg_TIMEOUT)
        set(timeout ${arg_TIMEOUT})
    elseif(kind STREQUAL "integration")
        set(timeout ${TARNWELL_INTEGRATION_TIMEOUT})
    else()
        set(timeout ${TARNWELL_UNIT_TIMEOUT})
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${kind};${arg_LABELS}"
        TIMEOUT ${timeout})
    # Tests share a desktop, a drive C: and the system's named objects with everything in
    # their Wine prefix: scripts/wine-run runs one program per prefix (ctest -j N runs them
    # side by side only in the N prefixes of scripts/test.sh). COST, about the seconds a
    # test takes, starts the long ones first so that they do not end a parallel run alone.
    if(NOT arg_COST AND kind STREQUAL "integration")
        set(arg_COST 50)
    endif()
    if(arg_COST)
        set_tests_properties(${name} PROPERTIES COST ${arg_COST})
    endif()
    if(NOT kind STREQUAL "bench")
        # Test code is compiled without optimisation and with the shared precompiled headers:
        # a test compiles in less than half the time, and the program's own objects it links
        # stay exactly the ones that ship.
        _tarnwell_add_test_pch()
        target_compile_options(${name} PRIVATE -O0)
        target_precompile_headers(${name} REUSE_FROM tarnwell_test_pch)
    endif()
endfunction()

function(tarnwell_unit_test name)
    tarnwell_add_googletest()
    _tarnwell_test_executable(${name} unit ${ARGN})
    target_link_libraries(${name} PRIVATE tarnwell_core GTest::gtest_main)
    # The objects the program builds before InitInstance (application object, message ids,
    # events): the program's own definitions file.
    target_sources(${name} PRIVATE "${TARNWELL_PROCESS_OBJECTS}")
endfunction()

function(tarnwell_integration_test name)
    tarnwell_add_googletest()
    _tarnwell_test_executable(${name} integration ${ARGN})
    target_link_libraries(${name} PRIVATE tarnwell_harness GTest::gtest_main)
    add_dependencies(${name} tarnwell tarnwell_fakes)
endfunction()

function(tarnwell_benchmark name)
    _tarnwell_test_executable(${name} bench ${ARGN})
    target_link_libraries(${name} PRIVATE tarnwell_core tarnwell_harness)
    add_dependencies(${name} tarnwell tarnwell_fakes)
endfunction()

# Windows form of a build path, as a C wide-string literal for a compile
# definition: /a/b -> L"Z:\\a\\b" (Wine maps the Unix root to drive Z:).
function(tarnwell_windows_path_literal out path)
    string(REPLACE "/" "\\" win "${path}")
    if(path MATCHES "^/")
        set(win "Z:${win}")
    endif()
    string(REPLACE "\\" "\\\\" win "${win}")
    set(${out} "L\"${win}\"" PARENT_SCOPE)
endfunction()
