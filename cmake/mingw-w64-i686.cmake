# Cross-builds the 32-bit Windows console programs, run under 32-bit wine.
set(DBFSEAL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
