# The heap probe (heap_probe_testing.h) replaces operator new and delete in
# the binary that links it, so it is an object library: its object is always
# linked, never left out of an archive. Tests and fuzzers that watch the heap
# link it.
add_library(lattice_heap_probe OBJECT ${CMAKE_CURRENT_LIST_DIR}/heap_probe_testing.cc)
orv_defaults(lattice_heap_probe)
target_include_directories(lattice_heap_probe PUBLIC ${PROJECT_SOURCE_DIR})
foreach(target client_wrapper_test standard_codec_fuzzer)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE lattice_heap_probe)
  endif()
endforeach()
