# Build conventions shared by every package.

add_compile_options(-Wall -Wextra -Werror)
# g++ 12 at -O2 reports Asio's coroutine frame allocator (its own operator new/delete pair) as
# mismatched: a known false positive inside Boost's headers.
# At -O3 it also reports overlapping copies inside std::string that cannot happen (-Wrestrict).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete> $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=restrict>)
endif()
if(SHOWDIAL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(SHOWDIAL_FUZZ)
    # clang 16 reports concepts as 201907, which hides libstdc++ 12's <expected> although clang
    # compiles it; declare the level it supports.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
    add_link_options(-fsanitize=address,undefined)
endif()

# Facts the tests need about where they run.
set(SHOWDIAL_FIXTURES_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures)

# sd_unit_test(NAME SOURCES... LIBS...): a GoogleTest executable registered with CTest under the
# label "unit" (the sanitizer build runs these).
function(sd_unit_test name)
    cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        SD_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SD_BINARY_DIR="${CMAKE_BINARY_DIR}"
        SD_FIXTURES_DIR="${SHOWDIAL_FIXTURES_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 600)
endfunction()

# sd_e2e_test(NAME SOURCES... LIBS...): a test that runs the built server binary. Such tests
# share port 8080, so CTest runs them one at a time.
function(sd_e2e_test name)
    cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        SD_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SD_BINARY_DIR="${CMAKE_BINARY_DIR}"
        SD_FIXTURES_DIR="${SHOWDIAL_FIXTURES_DIR}" SD_SERVER_BINARY="$<TARGET_FILE:showdial>")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS e2e RESOURCE_LOCK port_8080 TIMEOUT 900)
    if(TARGET showdial)
        add_dependencies(${name} showdial)
    endif()
endfunction()

# sd_benchmark(NAME SOURCES... LIBS...): a Google Benchmark executable; benchmarks are run by the
# scripts under scripts/, never by CTest.
function(sd_benchmark name)
    cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT benchmark_FOUND)
        return()
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} benchmark::benchmark Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        SD_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SD_FIXTURES_DIR="${SHOWDIAL_FIXTURES_DIR}")
endfunction()

# sd_fuzzer(NAME SOURCES... LIBS...): a libFuzzer target, built only with SHOWDIAL_FUZZ (clang).
function(sd_fuzzer name)
    cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT SHOWDIAL_FUZZ)
        return()
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
