# The desktop layer: its sources, the application icon compiled in as a byte block, and the files a
# Linux desktop needs to list the program in its launcher.
#
# Included from the top CMakeLists.txt when GTK, WebKitGTK and the indicator library were found; run
# with `cmake -P` by the icon rule, it writes the icon's byte block.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${OUTPUT}" "// Generated from icons/icon.ico; do not edit.\n#include <cstddef>\n\nnamespace veltora::desktop {\n\n"
       "extern const unsigned char kAppIconData[] = {\n    ${bytes}};\nextern const std::size_t kAppIconSize = ${size};\n\n"
       "}  // namespace veltora::desktop\n")
  return()
endif()

file(GLOB_RECURSE VELTORA_DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/desktop/*.cpp)
set(VELTORA_APP_ICON ${CMAKE_SOURCE_DIR}/icons/icon.ico)
set(VELTORA_APP_ICON_CPP ${CMAKE_BINARY_DIR}/generated/app_icon.cpp)
add_custom_command(OUTPUT ${VELTORA_APP_ICON_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${VELTORA_APP_ICON} -DOUTPUT=${VELTORA_APP_ICON_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/desktop.cmake
  DEPENDS ${VELTORA_APP_ICON} ${CMAKE_SOURCE_DIR}/cmake/desktop.cmake
  COMMENT "Embedding the application icon"
  VERBATIM)
target_sources(veltora_core PRIVATE ${VELTORA_DESKTOP_SOURCES} ${VELTORA_APP_ICON_CPP})
target_link_libraries(veltora_core PUBLIC veltora_desktop_deps)
target_compile_definitions(veltora_core PUBLIC VELTORA_DESKTOP=1)

include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.veltora.desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME veltora.png)
endforeach()
# The tray looks for icons/icon.ico in the program's resource folder, <prefix>/share/veltora.
install(FILES ${VELTORA_APP_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/veltora/icons)
