# orvanta_crash_fuzz_seeds writes the fuzzer's seeds (see fuzz_seeds_main.cc);
# built only when asked for.
if(NOT ORV_FUZZ)
  add_executable(orvanta_crash_fuzz_seeds EXCLUDE_FROM_ALL
                 ${CMAKE_CURRENT_LIST_DIR}/fuzz_seeds_main.cc)
  orv_defaults(orvanta_crash_fuzz_seeds)
  target_link_libraries(orvanta_crash_fuzz_seeds PRIVATE orvanta_crash_tool)
endif()
