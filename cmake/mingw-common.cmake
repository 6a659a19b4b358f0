# Shared part of the mingw-w64 toolchain files; KYT_MINGW_TRIPLE is set by the includer.
set(CMAKE_C_COMPILER ${KYT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KYT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KYT_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KYT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No C/C++ runtime DLLs beside our executables.
# GCC 12's mingw libstdc++ defines type_info::operator== both inline (C++23) and in libstdc++.a;
# the two are the same function, so the duplicate is allowed (fixed in GCC 13).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
if(KYT_MINGW_TRIPLE STREQUAL "x86_64-w64-mingw32")
  # Tests of the 64-bit build run under wine64 with a prefix inside the build folder.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
endif()
