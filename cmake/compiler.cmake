# Compiler settings for our own targets; third-party headers come in as SYSTEM and stay quiet.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# Sanitizer builds (scripts/sanitize.sh). Line tables are all a report's stack needs, and building
# without full debug information takes much less time.
# Address and undefined-behaviour build: cmake -DCMAKE_BUILD_TYPE=Asan
set(CMAKE_CXX_FLAGS_ASAN "-O1 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
    CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_ASAN "${CMAKE_CXX_FLAGS_ASAN}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)

# Data-race build: cmake -DCMAKE_BUILD_TYPE=Tsan
set(CMAKE_CXX_FLAGS_TSAN "-O1 -g1 -fno-omit-frame-pointer -fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_TSAN "${CMAKE_CXX_FLAGS_TSAN}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)

# Source positions in fault records read "src/shell/x.cpp", whatever the build folder.
file(RELATIVE_PATH VELTORA_SOURCE_FROM_BUILD "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" VELTORA_SOURCE_FROM_BUILD "${VELTORA_SOURCE_FROM_BUILD}")
set(VELTORA_PREFIX_MAP "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
if(VELTORA_SOURCE_FROM_BUILD)
  list(APPEND VELTORA_PREFIX_MAP "-fmacro-prefix-map=${VELTORA_SOURCE_FROM_BUILD}/=")
endif()

function(veltora_own_code target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers ${VELTORA_PREFIX_MAP})
  if(VELTORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
