# Build helpers shared by every component folder.
#
#   orv_defaults(target)        house warnings (errors on both toolchains), C++17
#   orv_test(name SOURCES .. LIBS ..)       one GoogleTest executable = one CTest entry
#   orv_benchmark(name SOURCES .. LIBS ..)  Google Benchmark and the peer libraries
#                                           it compares with, native builds with
#                                           ORV_BENCHMARKS only
#   orv_fuzzer(name SOURCES .. LIBS ..)     libFuzzer target, fuzz preset only
#
# ORV_FUZZ_COVERAGE (fuzz preset) adds clang's source-based coverage to every
# target, for scripts/fuzz-coverage to measure what the corpora reach.
#
# ORV_WINDOWS is true in the mingw build, ORV_NATIVE in the host build.
# Platform-specific sources go in *_win32.cc / *_posix.cc and are picked with
# if(ORV_WINDOWS) in the folder's CMakeLists.txt.

include_guard(GLOBAL)

option(ORV_FUZZ_COVERAGE "Fuzz build with source-based coverage (scripts/fuzz-coverage)" OFF)
if(ORV_FUZZ AND ORV_FUZZ_COVERAGE)
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
endif()

function(orv_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
  if(ORV_WINDOWS)
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  endif()
endfunction()

function(orv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(ORV_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  orv_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORV_TEST_BIN_DIR})
  # Each executable writes its own XML report; scripts/test sums them. Under
  # Wine the Linux root is drive Z:.
  set(report ${ORV_REPORT_DIR}/${name}.xml)
  if(ORV_WINDOWS)
    set(report Z:${report})
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${report}
           WORKING_DIRECTORY ${ORV_TEST_BIN_DIR})
endfunction()

function(orv_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORV_NATIVE OR ORV_FUZZ OR NOT ORV_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  orv_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} orv_benchmark_peers benchmark::benchmark_main)
endfunction()

function(orv_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORV_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  orv_defaults(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# Adds the sources of folder DIR to library LIB and makes one test executable
# TEST from the folder's tests. Picked by name:
#   foo.cc                   library (foo_win32.cc only on Windows, foo_posix.cc only natively)
#   foo_test.cc              test executable (foo_win32_test.cc / foo_posix_test.cc likewise)
#   foo_benchmark.cc         one benchmark executable each (native)
#   foo_fuzzer.cc            one libFuzzer executable each (fuzz preset)
#   *.cmake in the folder    included afterwards, for anything special
function(orv_glob_folder)
  cmake_parse_arguments(ARG "" "DIR;LIB;TEST" "TEST_LIBS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${ARG_DIR}/*.cc)
  set(lib_srcs)
  set(test_srcs)
  foreach(f ${all})
    get_filename_component(n ${f} NAME_WE)
    if(ORV_WINDOWS AND n MATCHES "_posix(_|$)")
      continue()
    endif()
    if(ORV_NATIVE AND n MATCHES "_win32(_|$)")
      continue()
    endif()
    if(n MATCHES "_test$")
      list(APPEND test_srcs ${f})
    elseif(n MATCHES "_benchmark$")
      orv_benchmark(${n} SOURCES ${f} LIBS ${ARG_LIB})
    elseif(n MATCHES "_fuzzer$")
      orv_fuzzer(${n} SOURCES ${f} LIBS ${ARG_LIB})
    elseif(n MATCHES "_main$" OR n MATCHES "_testing$")
      # Entry points and test helpers are wired by the folder's own *.cmake.
    else()
      list(APPEND lib_srcs ${f})
    endif()
  endforeach()
  if(lib_srcs)
    target_sources(${ARG_LIB} PRIVATE ${lib_srcs})
  endif()
  if(test_srcs AND ARG_TEST)
    orv_test(${ARG_TEST} SOURCES ${test_srcs} LIBS ${ARG_LIB} ${ARG_TEST_LIBS})
  endif()
  file(GLOB extras CONFIGURE_DEPENDS ${ARG_DIR}/*.cmake)
  foreach(x ${extras})
    include(${x})
  endforeach()
endfunction()
