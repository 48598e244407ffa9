# Every library comes from Debian packages; scripts/install-deps.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
# Boost (header-only): Beast carries the bridge's HTTP server, Asio the bridge and the shared runtime.
find_package(Boost 1.74 REQUIRED)

pkg_check_modules(VDEP REQUIRED IMPORTED_TARGET
  sqlite3 libcurl openssl icu-uc icu-i18n libpcre2-8 libzip
  xlsxwriter pugixml libbrotlidec libbrotlienc libsecret-1 zlib libarchive)

add_library(veltora_deps INTERFACE)
target_link_libraries(veltora_deps INTERFACE
  PkgConfig::VDEP nlohmann_json::nlohmann_json fmt::fmt Threads::Threads Boost::headers)

# cpp-httplib serves the tests' fakes and clients and the benchmarks only, never the programs. Debian's
# is a compiled library whose class layout depends on its feature macros, so those come from its
# pkg-config file.
if(VELTORA_TESTS OR VELTORA_BENCH)
  pkg_check_modules(VHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

set(VELTORA_BUILD_DESKTOP OFF)
if(NOT VELTORA_DESKTOP STREQUAL "OFF")
  pkg_check_modules(VDESKTOP IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
  if(VDESKTOP_FOUND)
    set(VELTORA_BUILD_DESKTOP ON)
    add_library(veltora_desktop_deps INTERFACE)
    target_link_libraries(veltora_desktop_deps INTERFACE PkgConfig::VDESKTOP)
  elseif(VELTORA_DESKTOP STREQUAL "ON")
    message(FATAL_ERROR "VELTORA_DESKTOP=ON but GTK 3, WebKitGTK 4.1 or ayatana-appindicator3 is missing")
  endif()
endif()
message(STATUS "Desktop window: ${VELTORA_BUILD_DESKTOP}")
