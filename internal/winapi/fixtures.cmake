# Test copies of the game's files with version resources, built with the cross compiler: Game.dll
# of 1.27.0.52240, of 1.26.0.6401 and one without a version, and a war3.exe stand-in.
enable_language(RC)
set(KYT_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)

function(kyt_version_rc out name version filetype)
  string(REPLACE "." "," KYT_VERSION_COMMAS ${version})
  set(KYT_VERSION ${version})
  set(KYT_FILE_NAME ${name})
  set(KYT_FILETYPE ${filetype})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/testdata/version.rc.in ${out} @ONLY)
endfunction()

function(kyt_game_dll target folder version)
  add_library(${target} SHARED ${CMAKE_CURRENT_LIST_DIR}/testdata/game_dll.cpp)
  if(version)
    kyt_version_rc(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc Game.dll ${version} VFT_DLL)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME Game
                        RUNTIME_OUTPUT_DIRECTORY ${KYT_FIXTURE_DIR}/${folder}
                        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})
endfunction()

kyt_game_dll(fixture_game_127 1.27 1.27.0.52240)
kyt_game_dll(fixture_game_126 1.26 1.26.0.6401)
kyt_game_dll(fixture_game_nover nover "")

add_executable(fixture_war3 ${CMAKE_CURRENT_LIST_DIR}/testdata/war3_test.cpp)
kyt_version_rc(${CMAKE_CURRENT_BINARY_DIR}/fixture_war3.rc war3.exe 1.27.0.52240 VFT_APP)
target_sources(fixture_war3 PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/fixture_war3.rc)
set_target_properties(fixture_war3 PROPERTIES OUTPUT_NAME war3 RUNTIME_OUTPUT_DIRECTORY ${KYT_FIXTURE_DIR}/1.27)
add_custom_target(winapi_fixtures DEPENDS fixture_game_127 fixture_game_126 fixture_game_nover fixture_war3)
