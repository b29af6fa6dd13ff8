# lumerra_layer(NAME [DIRS d...] [SEES folder-or-header...] [EXTRA sources...] [EXCLUDE file...]
#               [LINKS targets...])
#
# Builds the sources of src/NAME (or of DIRS, relative to src/) as the static library
# lumerra_NAME. Its only include root is a folder of this build tree holding links to src/NAME
# and to what it SEES, so an include of a higher layer fails to compile instead of quietly
# tying the layers together. LINKS states what it calls, which also orders the static link.
function(lumerra_layer name)
  cmake_parse_arguments(L "" "" "DIRS;SEES;EXTRA;EXCLUDE;LINKS" ${ARGN})
  if(NOT L_DIRS)
    set(L_DIRS ${name})
  endif()
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  foreach(seen IN LISTS name L_SEES)
    get_filename_component(parent ${root}/${seen} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${seen} ${root}/${seen} SYMBOLIC)
  endforeach()
  set(sources ${L_EXTRA})
  foreach(dir IN LISTS L_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  # Subfolders with a build of their own (the toolkit module) are not part of the layer.
  list(FILTER sources EXCLUDE REGEX "/src/shell/gtk/")
  foreach(skip IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${skip}$")
  endforeach()
  add_library(lumerra_${name} STATIC ${sources})
  target_include_directories(lumerra_${name} PRIVATE ${root})
  target_link_libraries(lumerra_${name} PUBLIC lumerra_defs ${L_LINKS})
endfunction()
