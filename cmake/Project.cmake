# Helpers for project targets: warnings, include root, tests.

# With ccache, an unchanged file compiled before in another build folder or checkout (a CI clone on the
# same machine) is not compiled again: paths are hashed relative to the source folder.
find_program(HALVEX_CCACHE ccache)
if(HALVEX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      ${HALVEX_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
set(HALVEX_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)

function(halvex_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(HALVEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# halvex_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(halvex_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${HALVEX_SRC_ROOT} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  halvex_target_defaults(${name})
endfunction()

# halvex_test(<name> SOURCES ... LIBS ... [LABELS ...])
# Tests run from the build folder with HALVEX_SOURCE_DIR pointing at the checkout.
function(halvex_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${HALVEX_SRC_ROOT} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  halvex_target_defaults(${name})
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "HALVEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}" LABELS "${A_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
