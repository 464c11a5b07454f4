# The tests' own DLL (testdata/), never shipped: built with the mingw-w64
# cross compiler as the product's binaries are, then split like them into
# a stripped binary (binaries/) and its debug file (symbols/). Without the
# cross compiler the tests that need it are skipped.
if(TARGET orvanta_crash_test)
  find_program(ORV_MINGW_CXX x86_64-w64-mingw32-g++)
  find_program(ORV_MINGW_OBJCOPY x86_64-w64-mingw32-objcopy)
  set(fixture_dir "")
  if(ORV_MINGW_CXX AND ORV_MINGW_OBJCOPY)
    set(fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/crash_fixture)
    set(fixture_sources ${CMAKE_CURRENT_LIST_DIR}/testdata/crash_fixture.cc
                        ${CMAKE_CURRENT_LIST_DIR}/testdata/crash_fixture_unwind.S)
    set(full ${fixture_dir}/crash_fixture_unstripped.dll)
    set(binary ${fixture_dir}/binaries/crash_fixture.dll)
    set(debug ${fixture_dir}/symbols/crash_fixture.dll.debug)
    add_custom_command(
      OUTPUT ${binary} ${debug}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${fixture_dir}/binaries ${fixture_dir}/symbols
      COMMAND ${ORV_MINGW_CXX} -O1 -g -shared -nostdlib -Wl,--build-id -Wl,-e,FixtureEntry
              -o ${full} ${fixture_sources}
      COMMAND ${ORV_MINGW_OBJCOPY} --only-keep-debug ${full} ${debug}
      COMMAND ${ORV_MINGW_OBJCOPY} --strip-debug --add-gnu-debuglink=${debug} ${full} ${binary}
      DEPENDS ${fixture_sources}
      COMMENT "Building orvanta-crash's test DLL"
      VERBATIM)
    add_custom_target(orvanta_crash_fixture DEPENDS ${binary} ${debug})
    add_dependencies(orvanta_crash_test orvanta_crash_fixture)
  endif()
  target_compile_definitions(orvanta_crash_test PRIVATE
      ORV_CRASH_FIXTURE_DIR="${fixture_dir}"
      ORV_CRASH_FIXTURE_SOURCE="${CMAKE_CURRENT_LIST_DIR}/testdata/crash_fixture.cc")
endif()
