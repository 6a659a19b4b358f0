# The four in-game plug-ins are 32-bit Windows DLLs that every client build carries. A native or
# 64-bit build therefore builds them in a nested i686 mingw-w64 build of this same source tree.
include(ExternalProject)

set(KYT_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins-i686)
set(KYT_PLUGIN_FILES
  ${KYT_PLUGIN_DIR}/plugins/KYTKeys.mix
  ${KYT_PLUGIN_DIR}/plugins/Rampart.dll
  ${KYT_PLUGIN_DIR}/plugins/RampartLoader.mix
  ${KYT_PLUGIN_DIR}/plugins/d3d9.dll)

ExternalProject_Add(plugins_i686
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${KYT_PLUGIN_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DKYT_PLUGINS_ONLY=ON
    -DKYT_TESTS=OFF
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${KYT_PLUGIN_FILES}
  USES_TERMINAL_BUILD OFF)

if(KYT_TESTS)
  add_test(NAME plugins_objdump COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-plugins ${KYT_PLUGIN_FILES})
endif()
