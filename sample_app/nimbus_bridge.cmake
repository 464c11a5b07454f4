# The Nimbus core in the bundle: an example configuration file beside
# orvanta.exe, from which the host fills the default app's options that the
# sample application leaves empty, whatever the working directory; and the
# end-to-end test of the bridge's six channels.
if(ORV_WINDOWS AND NOT ORV_FUZZ)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/nimbus-services-desktop.json
                 ${ORV_BUNDLE_DIR}/nimbus-services-desktop.json COPYONLY)
  add_test(NAME nimbus_bridge_end_to_end
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/nimbus_bridge_end_to_end_test.py
                   ${ORV_BUNDLE_DIR} ${PROJECT_SOURCE_DIR}/scripts/lib/wine-exec
                   ${ORV_TEST_BIN_DIR}/nimbus-heartbeat.exe
                   ${ORV_REPORT_DIR}/nimbus_bridge_end_to_end.xml)
endif()
