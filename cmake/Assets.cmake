# Turns every file under ui/ into one generated source file, so the page is served from the
# executable and never from the file system.
file(GLOB_RECURSE LUMERRA_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
set(LUMERRA_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
add_custom_command(
  OUTPUT ${LUMERRA_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DOUT=${LUMERRA_ASSETS_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  DEPENDS ${LUMERRA_UI_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  COMMENT "Embedding page assets")
