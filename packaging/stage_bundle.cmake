# Copies the files that ship from the bundle folder into a clean staging
# folder, so nothing a build or a test left in the bundle reaches a package.
#   cmake -DBUNDLE=dir -DSTAGE=dir -DFILES="a;b;..." -P stage_bundle.cmake
# FILES are paths relative to BUNDLE; a folder is copied whole.
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
foreach(item IN LISTS FILES)
  if(NOT EXISTS "${BUNDLE}/${item}")
    message(FATAL_ERROR "the bundle lacks ${item}")
  endif()
  get_filename_component(parent "${STAGE}/${item}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(COPY "${BUNDLE}/${item}" DESTINATION "${parent}")
endforeach()
