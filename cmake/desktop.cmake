# The desktop layer: its sources, the application icon compiled in as a byte block, and the files a
# Linux desktop needs to list the program in its launcher.
#
# Included from the top CMakeLists.txt when GTK, WebKitGTK and the indicator library were found.

file(GLOB_RECURSE VELTORA_DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/desktop/*.cpp)
veltora_embed_file(veltora_core icons/icon.ico veltora::desktop kAppIconData kAppIconSize)
target_sources(veltora_core PRIVATE ${VELTORA_DESKTOP_SOURCES})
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
