# Accessors and verifier of the storage file's tables are generated from
# heartbeat_storage.fbs.
set(heartbeat_storage_fbs ${CMAKE_CURRENT_LIST_DIR}/heartbeat_storage.fbs)
set(heartbeat_gen_dir ${PROJECT_BINARY_DIR}/gen/app/heartbeat)

add_custom_command(
  OUTPUT ${heartbeat_gen_dir}/heartbeat_storage_generated.h
  COMMAND ${ORV_FLATC} --cpp -o ${heartbeat_gen_dir} ${heartbeat_storage_fbs}
  DEPENDS ${heartbeat_storage_fbs}
  COMMENT "Generating heartbeat_storage_generated.h"
  VERBATIM)

target_sources(nimbus_app PRIVATE ${heartbeat_gen_dir}/heartbeat_storage_generated.h)
target_include_directories(nimbus_app PUBLIC ${PROJECT_BINARY_DIR}/gen)
