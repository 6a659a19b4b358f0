# Helpers that give every project target the same language level, warnings and layout.
set(KYT_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# GCC 12 at -O3 reports -Wrestrict inside libstdc++ itself for "literal" + std::string (a known false
# positive of that compiler, GCC bug 105329); it stays a warning there instead of failing the
# release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KYT_WARNINGS -Wno-error=restrict)
endif()

# kyt_library(name SOURCES ... [DEPS ...]): a static library whose include root is the repository.
function(kyt_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KYT_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# kyt_test(name SOURCES ... [DEPS ...]): one GoogleTest executable. Natively each case becomes a
# CTest test; a cross build registers the whole executable, run through the emulator (wine64).
function(kyt_test name)
  if(NOT KYT_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KYT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock Threads::Threads)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# kyt_bench(name SOURCES ... [DEPS ...]): a Google Benchmark executable, run by `make bench`.
function(kyt_bench name)
  if(NOT KYT_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KYT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark_main)
endfunction()
