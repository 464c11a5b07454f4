# orvanta_version: a header-only target whose generated header
# "orvanta/version.h" defines ORV_PROJECT_VERSION, the project's version as
# a string literal (for --version and the like).
#
# The version is written once, in project(orvanta VERSION ...) at the top
# level; the header is generated from it at configure time, and rewritten
# only when it changes, so editing the version rebuilds only its users.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/version.cmake)
#   target_link_libraries(my_tool PRIVATE orvanta_version)
#   #include "orvanta/version.h"

include_guard(GLOBAL)

# A tool that prints an empty version is worse than a failed configure.
if(NOT CMAKE_PROJECT_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "project(orvanta VERSION X.Y.Z) is needed, got '${CMAKE_PROJECT_VERSION}'")
endif()

set(ORV_VERSION_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/version)
file(CONFIGURE OUTPUT ${ORV_VERSION_INCLUDE_DIR}/orvanta/version.h CONTENT
"// Generated from the top-level project(... VERSION ...); do not edit.
#ifndef ORVANTA_VERSION_H_
#define ORVANTA_VERSION_H_

#define ORV_PROJECT_VERSION \"@CMAKE_PROJECT_VERSION@\"

#endif  // ORVANTA_VERSION_H_
" @ONLY)

add_library(orvanta_version INTERFACE)
target_include_directories(orvanta_version INTERFACE ${ORV_VERSION_INCLUDE_DIR})
