# The configuration-file schema is written once, in nimbus_services.fbs:
# flatc generates its accessors and verifier, and the same text is compiled
# into the library for the JSON parser.
set(nimbus_services_fbs ${CMAKE_CURRENT_LIST_DIR}/nimbus_services.fbs)
set(nimbus_gen_dir ${PROJECT_BINARY_DIR}/gen/app)

add_custom_command(
  OUTPUT ${nimbus_gen_dir}/nimbus_services_generated.h
  COMMAND ${ORV_FLATC} --cpp -o ${nimbus_gen_dir} ${nimbus_services_fbs}
  DEPENDS ${nimbus_services_fbs}
  COMMENT "Generating nimbus_services_generated.h"
  VERBATIM)

file(READ ${nimbus_services_fbs} NIMBUS_SERVICES_SCHEMA)
configure_file(${CMAKE_CURRENT_LIST_DIR}/nimbus_services_schema.cc.in
               ${nimbus_gen_dir}/nimbus_services_schema.cc @ONLY)

target_sources(nimbus_app PRIVATE
  ${nimbus_gen_dir}/nimbus_services_generated.h
  ${nimbus_gen_dir}/nimbus_services_schema.cc)
target_include_directories(nimbus_app PUBLIC ${PROJECT_BINARY_DIR}/gen)
