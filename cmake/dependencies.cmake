# Third-party libraries. Nothing is vendored: the native build uses Debian's
# packages, the Windows build uses mingw packages plus a flatbuffers build that
# scripts/setup places in ORV_DEPS_PREFIX (outside the source tree). The fuzz
# build takes its flatbuffers from there too (`scripts/setup --fuzz`), compiled
# with the fuzzer's instrumentation: libFuzzer gets no guidance inside an
# uninstrumented JSON parser, and so never reaches the code after the parse.

include_guard(GLOBAL)
find_package(Threads REQUIRED)

if(ORV_WINDOWS OR ORV_FUZZ)
  if(ORV_WINDOWS)
    set(flavour mingw)
    set(setup_mode "")
  else()
    set(flavour fuzz)
    set(setup_mode " --fuzz")
  endif()
  set(ORV_DEPS_PREFIX "$ENV{HOME}/.cache/orvanta/${flavour}" CACHE PATH
      "${flavour} builds of third-party libraries")
  # Searched afresh: a cache from an earlier configure may name another copy.
  unset(FlatBuffers_DIR CACHE)
  find_package(FlatBuffers CONFIG PATHS ${ORV_DEPS_PREFIX} NO_DEFAULT_PATH)
  if(NOT FlatBuffers_FOUND)
    message(FATAL_ERROR "No flatbuffers in ${ORV_DEPS_PREFIX}: run scripts/setup${setup_mode}")
  endif()
  if(ORV_WINDOWS)
    # Its headers are compiled into the binaries, so their path is in the
    # debug information and, through it, in the build id of every stripped
    # binary: mapped to a fixed name like the source and build folders
    # (windows_binaries.cmake), so that the bytes do not depend on the
    # builder's HOME. Added after those maps, so it wins where they overlap.
    string(REGEX REPLACE "(.)/+$" "\\1" deps_folder "${ORV_DEPS_PREFIX}")
    add_compile_options(
      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${deps_folder}=ORV_DEPS_PREFIX>")
  endif()
else()
  find_package(FlatBuffers REQUIRED CONFIG)
endif()

if(ORV_NATIVE)
  find_package(ZLIB REQUIRED)
  if(NOT ORV_FUZZ)
    find_package(GTest REQUIRED CONFIG)
  endif()
  if(ORV_BENCHMARKS AND NOT ORV_FUZZ)
    find_package(benchmark REQUIRED CONFIG)
    # The libraries the benchmarks compare us with, side by side in one
    # binary. Development only: nothing of the product links them.
    find_package(nlohmann_json REQUIRED CONFIG)
    find_package(OpenSSL REQUIRED)
    find_path(ORV_MSGPACK_INCLUDE msgpack.hpp REQUIRED)
    add_library(orv_benchmark_peers INTERFACE)
    target_include_directories(orv_benchmark_peers SYSTEM INTERFACE ${ORV_MSGPACK_INCLUDE})
    # msgpack-cxx needs Boost only for features the benchmarks do not use.
    target_compile_definitions(orv_benchmark_peers INTERFACE MSGPACK_NO_BOOST)
    target_link_libraries(orv_benchmark_peers INTERFACE nlohmann_json::nlohmann_json
                          OpenSSL::Crypto)
  endif()
else()
  # Static zlib: the bundle must not need a zlib1.dll that Windows lacks.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  # GoogleTest from the sources Debian ships, built with the cross compiler.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()

# flatc from the host (Debian's flatbuffers-compiler, same version as the
# library): generated headers are platform-neutral.
find_program(ORV_FLATC flatc REQUIRED)
