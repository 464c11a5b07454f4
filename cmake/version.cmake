# orvanta_version: a header-only target whose generated header
# "orvanta/version.h" defines
#   ORV_PROJECT_VERSION  the project's version, "1.2.3"
#   ORV_SOURCE_COMMIT    the commit built from, 12 hex digits, or "" when the
#                        source is not a git checkout (or git is missing)
#   ORV_PRODUCT_VERSION  what --version and the binaries' version information
#                        show: "1.2.3 (commit 3f9d563a1b2c)", or "1.2.3"
# as string literals.
#
# The version is written once, in project(orvanta VERSION ...) at the top
# level; the header is generated from it at configure time, and rewritten
# only when it changes, so editing the version rebuilds only its users. A new
# commit reconfigures the build, so the commit follows HEAD. The commit is the
# same in every clone of it; a tree with uncommitted changes is not marked,
# since the mark would go stale with the next edit until a reconfigure.
#
# The same values, for the build files (cmake/version_resource.cmake, the
# packages): ORV_PROJECT_VERSION, ORV_SOURCE_COMMIT, ORV_PRODUCT_VERSION,
# ORV_VERSION_QUAD ("1.2.3.0"), ORV_VERSION_COMMAS ("1,2,3,0"), ORV_COPYRIGHT.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/version.cmake)
#   target_link_libraries(my_tool PRIVATE orvanta_version)
#   #include "orvanta/version.h"

include_guard(GLOBAL)

# A tool that prints an empty version is worse than a failed configure.
if(NOT CMAKE_PROJECT_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "project(orvanta VERSION X.Y.Z) is needed, got '${CMAKE_PROJECT_VERSION}'")
endif()

get_filename_component(orv_source_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Runs git in the source tree; OUT is empty when git fails.
function(orv_git out)
  execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN} WORKING_DIRECTORY ${orv_source_root}
                  OUTPUT_VARIABLE text RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed)
    set(text "")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(orv_commit "")
# Only the tree's own .git: a source tree unpacked inside another checkout
# must not take that checkout's commit.
if(EXISTS ${orv_source_root}/.git)
  find_package(Git QUIET)
endif()
if(GIT_FOUND AND EXISTS ${orv_source_root}/.git)
  orv_git(head rev-parse --verify --quiet "HEAD^{commit}")
  if(head MATCHES "^[0-9a-f]+$")
    # A fixed length: --short grows with the objects a clone happens to hold.
    string(SUBSTRING "${head}" 0 12 orv_commit)
  endif()
  # HEAD, the branch it names and the packed refs: a commit changes one of them.
  orv_git(ref symbolic-ref --quiet HEAD)
  foreach(name HEAD ${ref} packed-refs)
    orv_git(path rev-parse --git-path ${name})
    if(path)
      get_filename_component(path "${path}" ABSOLUTE BASE_DIR ${orv_source_root})
      if(EXISTS "${path}")
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
      endif()
    endif()
  endforeach()
endif()

set(orv_product_version "${CMAKE_PROJECT_VERSION}")
if(orv_commit)
  string(APPEND orv_product_version " (commit ${orv_commit})")
endif()
# Windows wants four numbers.
string(REPLACE "." ";" orv_numbers "${CMAKE_PROJECT_VERSION}")
list(LENGTH orv_numbers orv_count)
while(orv_count LESS 4)
  list(APPEND orv_numbers 0)
  math(EXPR orv_count "${orv_count} + 1")
endwhile()
list(SUBLIST orv_numbers 0 4 orv_numbers)
list(JOIN orv_numbers "." orv_quad)
list(JOIN orv_numbers "," orv_commas)

# Cache entries rather than variables: this file is read once, from whichever
# folder includes it first, and the values are needed in the others too.
set(ORV_PROJECT_VERSION "${CMAKE_PROJECT_VERSION}" CACHE INTERNAL "")
set(ORV_SOURCE_COMMIT "${orv_commit}" CACHE INTERNAL "")
set(ORV_PRODUCT_VERSION "${orv_product_version}" CACHE INTERNAL "")
set(ORV_VERSION_QUAD "${orv_quad}" CACHE INTERNAL "")
set(ORV_VERSION_COMMAS "${orv_commas}" CACHE INTERNAL "")
set(ORV_COPYRIGHT "Copyright (C) Orvanta" CACHE INTERNAL "")
message(STATUS "Orvanta ${ORV_PRODUCT_VERSION}")

set(ORV_VERSION_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/version)
file(CONFIGURE OUTPUT ${ORV_VERSION_INCLUDE_DIR}/orvanta/version.h CONTENT
"// Generated from the top-level project(... VERSION ...) and the commit; do not edit.
#ifndef ORVANTA_VERSION_H_
#define ORVANTA_VERSION_H_

#define ORV_PROJECT_VERSION \"@ORV_PROJECT_VERSION@\"
#define ORV_SOURCE_COMMIT \"@ORV_SOURCE_COMMIT@\"
#define ORV_PRODUCT_VERSION \"@ORV_PRODUCT_VERSION@\"

#endif  // ORVANTA_VERSION_H_
" @ONLY)

add_library(orvanta_version INTERFACE)
target_include_directories(orvanta_version INTERFACE ${ORV_VERSION_INCLUDE_DIR})
