# Cross-builds the Windows console programs with mingw-w64 (the posix thread
# model, which GoogleTest needs) and runs what it builds under wine. The
# 64-bit build is the default; mingw-w64-i686.cmake picks the 32-bit one.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DBFSEAL_MINGW_ARCH)
  set(DBFSEAL_MINGW_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${DBFSEAL_MINGW_ARCH})
set(triplet ${DBFSEAL_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine64 runs 64-bit programs, wine 32-bit ones.
if(DBFSEAL_MINGW_ARCH STREQUAL "i686")
  set(loaders wine)
else()
  set(loaders wine64 wine)
endif()
find_program(DBFSEAL_WINE NAMES ${loaders} NAMES_PER_DIR
             HINTS /usr/lib/wine /usr/lib/wine64 NO_CMAKE_FIND_ROOT_PATH)
if(DBFSEAL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DBFSEAL_WINE})
endif()
