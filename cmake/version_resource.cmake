# orv_version_resource(target DESCRIPTION text): gives a shipped Windows
# binary (exe or DLL) its version information: file and product version from
# the project version, the product version string with the commit
# (cmake/version.cmake), product name, the DESCRIPTION as file description,
# the target's file name as original file name, and the copyright. One
# template, version_resource.rc.in, for every binary. Does nothing outside
# the Windows build.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/version_resource.cmake)
#   orv_version_resource(my_plugin DESCRIPTION "Orvanta my_plugin plugin")
#
# The resource is compiled by windres into an object of its own rather than
# through CMake's RC language, which would have to be enabled in the top
# folder to be usable from every folder.

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)

function(orv_version_resource target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT ORV_WINDOWS)
    return()
  endif()
  if(NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "orv_version_resource(${target}): DESCRIPTION is needed")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ORV_RC_FILE_TYPE VFT_APP)
  else()
    set(ORV_RC_FILE_TYPE VFT_DLL)
  endif()
  set(ORV_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(ORV_RC_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  set(ORV_RC_INTERNAL_NAME "$<TARGET_FILE_BASE_NAME:${target}>")

  set(template ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version_resource.rc.in)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.obj)
  file(READ ${template} text)
  string(CONFIGURE "${text}" text @ONLY)
  # The file name is known only once the build is generated.
  file(GENERATE OUTPUT ${rc} CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff -i ${rc} -o ${object}
    DEPENDS ${rc}
    COMMENT "Version information of ${target}"
    VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${object})
endfunction()
