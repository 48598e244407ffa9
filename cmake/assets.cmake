# The front end compiled into the program: `npm run build` in frontend/ (only when its sources change),
# then a small tool Brotli-compresses frontend/dist into a generated (path, data) table. Without a front
# end in the tree a one-page placeholder is embedded instead.
pkg_check_modules(VEMBED REQUIRED IMPORTED_TARGET libbrotlienc libcrypto)
add_executable(veltora_embed_assets ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
target_link_libraries(veltora_embed_assets PRIVATE PkgConfig::VEMBED)
veltora_own_code(veltora_embed_assets)

set(VELTORA_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(VELTORA_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

if(EXISTS ${VELTORA_FRONTEND_DIR}/package.json)
  file(GLOB_RECURSE VELTORA_FRONTEND_INPUTS CONFIGURE_DEPENDS
    ${VELTORA_FRONTEND_DIR}/src/* ${VELTORA_FRONTEND_DIR}/public/*
    ${CMAKE_SOURCE_DIR}/src/reports/*.h ${CMAKE_SOURCE_DIR}/src/reports/*.cpp)  # the report texts are in the font subset
  file(GLOB VELTORA_FRONTEND_CONFIG CONFIGURE_DEPENDS
    ${VELTORA_FRONTEND_DIR}/index.html ${VELTORA_FRONTEND_DIR}/package.json ${VELTORA_FRONTEND_DIR}/package-lock.json
    ${VELTORA_FRONTEND_DIR}/*.config.* ${VELTORA_FRONTEND_DIR}/tsconfig*.json)
  set(VELTORA_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/generated/frontend-build.stamp)
  add_custom_command(OUTPUT ${VELTORA_FRONTEND_STAMP}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/build-frontend.sh ${VELTORA_FRONTEND_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${VELTORA_FRONTEND_STAMP}
    DEPENDS ${VELTORA_FRONTEND_INPUTS} ${VELTORA_FRONTEND_CONFIG} ${CMAKE_SOURCE_DIR}/cmake/build-frontend.sh
    COMMENT "Building the front end"
    VERBATIM)
  set(VELTORA_ASSETS_INPUT ${VELTORA_FRONTEND_DIR}/dist)
  set(VELTORA_ASSETS_DEPENDS ${VELTORA_FRONTEND_STAMP})
else()
  set(VELTORA_ASSETS_INPUT ${CMAKE_SOURCE_DIR}/src/process/placeholder)
  file(GLOB_RECURSE VELTORA_ASSETS_DEPENDS CONFIGURE_DEPENDS ${VELTORA_ASSETS_INPUT}/*)
endif()

add_custom_command(OUTPUT ${VELTORA_ASSETS_CPP}
  COMMAND veltora_embed_assets ${VELTORA_ASSETS_INPUT} ${VELTORA_ASSETS_CPP} ${CMAKE_BINARY_DIR}/generated/assets
  DEPENDS veltora_embed_assets ${VELTORA_ASSETS_DEPENDS}
  COMMENT "Embedding the front end"
  VERBATIM)
target_sources(veltora_core PRIVATE ${VELTORA_ASSETS_CPP})
