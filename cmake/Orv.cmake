# Project-wide compile options and helpers for tests.

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Werror=address-of-packed-member
                    -Werror=return-type)

if(ORV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ORV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORV_SANITIZE must be '', 'address' or 'thread'")
endif()

# Fuzz build (ORV_BUILD_FUZZ=ON, clang only): every target gets libFuzzer's coverage
# instrumentation and, unless another sanitizer was chosen, ASan + UBSan; the libFuzzer
# binaries then add -fsanitize=fuzzer themselves. Replay drivers run in every build.
if(ORV_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORV_BUILD_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(ORV_SANITIZE STREQUAL "")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# The sanitizer options of every test. __tls_get_addr is not intercepted: the leak checker of
# clang 14 then guesses the bounds of a thread's dynamic TLS block from the word before it
# whenever the block starts 16 bytes into a page (a header older glibc versions wrote), and with
# glibc 2.36 reads garbage there and crashes at exit (seen with the in-process servers' libraries,
# depending on where the heap put their TLS). The checker still scans those blocks: it takes
# whatever the dynamic linker allocated as reachable.
set(ORV_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# orv_gtest_pch(): gtest.h precompiled once per build tree (ORV_TEST_PCH), for every test
# program to reuse: parsing it is most of the compile time of a small test source. The
# holder is an empty program with the test programs' flags; it is never run.
option(ORV_TEST_PCH "Compile the test programs with gtest.h precompiled" ON)
function(orv_gtest_pch)
  if(ORV_TEST_PCH)
    file(WRITE ${CMAKE_BINARY_DIR}/orv_gtest_pch.cpp "// gtest.h comes precompiled.\n")
    add_executable(orv_gtest_pch ${CMAKE_BINARY_DIR}/orv_gtest_pch.cpp)
    target_link_libraries(orv_gtest_pch PRIVATE GTest::gtest GTest::gtest_main pthread)
    target_precompile_headers(orv_gtest_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>")
  endif()
endfunction()

# The longest test programs, with their seconds in a run of the ASan+UBSan stage (17 December):
# ctest starts a test of higher COST first, so that on a fresh tree (no timings of a previous
# run) the long ones do not start last and leave the other cores idle at the end.
set(ORV_TEST_COSTS motionlib_tests=120 motion_property_tests=51 motion_cam_tests=48
    protocol_tests=42 settings_tests=39 extralib_tests=26 motion_group_tests=26
    opc_gateway_orvcore_tests=22 crypto_tests=19 file_tests=19)

# orv_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# One test program per area; ctest runs it as one test. Label 'threads' puts it
# into the ThreadSanitizer run as well.
# Each test program gets a shared-memory namespace of its own (ORV_SHM_PREFIX), unique to
# the build tree, so that parallel runs never share a channel name.
function(orv_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  string(MD5 tree "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${tree}" 0 8 tree)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pthread)
  if(TARGET orv_gtest_pch)
    target_precompile_headers(${name} REUSE_FROM orv_gtest_pch)
    # With gtest.h precompiled, GCC 12 reports out-of-bounds copies inside std::string's
    # operator+ in some test sources (false positives of -Warray-bounds and
    # -Wstringop-overflow at -O2); the library's own sources keep both warnings.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds>
                             $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overflow>)
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set(labels unit ${T_LABELS})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600
    ENVIRONMENT "ORV_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp;ORV_SHM_PREFIX=${name}${tree}_;${ORV_SANITIZER_ENV}")
  foreach(cost ${ORV_TEST_COSTS})
    if(cost MATCHES "^${name}=([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

# orv_add_area(<area> <sources...>): one area of the runtime library, compiled as an
# object library with hidden visibility; ORV_API marks what the library exports.
function(orv_add_area area)
  add_library(orv_${area} OBJECT ${ARGN})
  target_link_libraries(orv_${area} PUBLIC orv_headers)
  target_compile_definitions(orv_${area} PRIVATE ORV_BUILDING_RUNTIME=1)
  set_target_properties(orv_${area} PROPERTIES CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# orv_add_fuzzer(<name> SOURCES <files...> CORPUS <dir>): a libFuzzer target fuzz_<name>
# (ORV_BUILD_FUZZ=ON only) and, in every build, <name>_fuzz_replay, a ctest case that
# replays the checked-in corpus through the same entry point (replay_main.cpp supplies main).
# The replay drivers share one compiled main (orv_fuzz_replay_main).
function(orv_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES" ${ARGN})
  if(NOT TARGET orv_fuzz_replay_main)
    add_library(orv_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/runtime/streams/fuzz/replay_main.cpp)
  endif()
  add_executable(${name}_fuzz_replay ${F_SOURCES})
  target_link_libraries(${name}_fuzz_replay PRIVATE orv_fuzz_replay_main ORV_WCE_T)
  add_test(NAME ${name}_fuzz_replay COMMAND ${name}_fuzz_replay ${F_CORPUS})
  set_tests_properties(${name}_fuzz_replay PROPERTIES LABELS "unit;fuzz" TIMEOUT 600
    ENVIRONMENT "${ORV_SANITIZER_ENV}")
  if(ORV_BUILD_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ORV_WCE_T)
    file(WRITE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/fuzz_${name}.corpus "${F_CORPUS}")
  endif()
endfunction()

# orv_test_plugin_dir(<targets...>): builds test plug-ins into ORV_TEST_PLUGIN_DIR, where the
# runtime library is found one level up in bin/.
function(orv_test_plugin_dir)
  set_target_properties(${ARGN} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ORV_TEST_PLUGIN_DIR}
                        BUILD_RPATH "$ORIGIN/../bin")
endfunction()

# orv_plugin(<target>): a plug-in module named <target>.so with hidden visibility that
# exports GetModuleVersion and RegisterModule only (cmake/plugin.map).
function(orv_plugin target)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so"
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin.map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin.map)
endfunction()

# orv_add_exports_test(<test name> <plug-in target>): the plug-in's dynamic symbol table
# holds the two entry points and nothing else.
function(orv_add_exports_test name target)
  add_test(NAME ${name}
           COMMAND sh -c "test \"$(nm -D --defined-only \"$1\" | awk '{print $3}' | sort | tr '\\n' ' ')\" = 'GetModuleVersion RegisterModule '" sh $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()
