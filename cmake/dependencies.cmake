# Third-party libraries. Nothing is vendored: the native build uses Debian's
# packages, the Windows build uses mingw packages plus a flatbuffers build that
# scripts/setup places in ORV_DEPS_PREFIX (outside the source tree).

include_guard(GLOBAL)
find_package(Threads REQUIRED)

if(ORV_NATIVE)
  find_package(ZLIB REQUIRED)
  find_package(FlatBuffers REQUIRED CONFIG)
  if(NOT ORV_FUZZ)
    find_package(GTest REQUIRED CONFIG)
    find_package(benchmark REQUIRED CONFIG)
  endif()
else()
  set(ORV_DEPS_PREFIX "$ENV{HOME}/.cache/orvanta/mingw" CACHE PATH "mingw builds of third-party libraries")
  # Static zlib: the bundle must not need a zlib1.dll that Windows lacks.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  find_package(FlatBuffers REQUIRED CONFIG PATHS ${ORV_DEPS_PREFIX} NO_DEFAULT_PATH)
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
