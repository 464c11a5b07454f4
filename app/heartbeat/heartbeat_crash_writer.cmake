# The crash-consistency test kills a separate writer process, built here, and
# drives it through the platform's process functions.
if(TARGET app_heartbeat_test)
  add_executable(heartbeat_crash_writer
                 ${CMAKE_CURRENT_LIST_DIR}/crash_writer_main.cc)
  orv_defaults(heartbeat_crash_writer)
  target_link_libraries(heartbeat_crash_writer PRIVATE nimbus_app)
  set_target_properties(heartbeat_crash_writer PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${ORV_TEST_BIN_DIR})
  add_dependencies(app_heartbeat_test heartbeat_crash_writer)
  if(ORV_WINDOWS)
    target_sources(app_heartbeat_test PRIVATE
                   ${CMAKE_CURRENT_LIST_DIR}/child_process_win32_testing.cc)
  else()
    target_sources(app_heartbeat_test PRIVATE
                   ${CMAKE_CURRENT_LIST_DIR}/child_process_posix_testing.cc)
  endif()
endif()
