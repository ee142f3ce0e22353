# Helpers shared by every component's CMakeLists.txt.

# velmora_component(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [OWN_PRECOMPILED_HEADERS]
#                   [UNITY_APART ...])
# A static library target named <name> whose public headers live in include/. Its units use
# the components' shared precompiled header, or with OWN_PRECOMPILED_HEADERS (flags of its
# own) one compiled for it alone. They are compiled in batches, but for the UNITY_APART
# sources (see velmora_unity_build).
function(velmora_component name)
  cmake_parse_arguments(ARG "OWN_PRECOMPILED_HEADERS" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;UNITY_APART" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  if(ARG_OWN_PRECOMPILED_HEADERS)
    velmora_own_precompiled_headers(${name})
  else()
    velmora_precompiled_headers(${name} velmora_pch_library)
  endif()
  velmora_unity_build(${name} APART ${ARG_UNITY_APART})
endfunction()

# Test programs link every library statically: with debug information each is about half
# a gigabyte, so they are linked without it unless asked for (symbols stay for backtraces).
# Their own units are then compiled without it too, as the link would drop it anyway. They
# are compiled at -O1: a test's own code runs little, and -O2 took a quarter more time to
# compile it; the libraries under test keep their own level.
option(VELMORA_TEST_DEBUG_INFO "Keep debug information in the test programs" OFF)
set(VELMORA_TEST_COMPILE_OPTIONS -Wall -Wextra -O1)
if(NOT VELMORA_TEST_DEBUG_INFO)
  list(APPEND VELMORA_TEST_COMPILE_OPTIONS -g0)
endif()

# velmora_test(<component> <name> SOURCES ... [LIBS ...])
# One GoogleTest binary registered as one CTest entry "<component>.<name>",
# labelled with the component so `ctest -L <component>` selects it. One entry per
# binary (not per case) so fixtures such as the PostgreSQL cluster start once.
function(velmora_test component name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(target test_${component}_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${target} PRIVATE ${VELMORA_TEST_COMPILE_OPTIONS})
  velmora_precompiled_headers(${target} velmora_pch_test)
  if(NOT VELMORA_TEST_DEBUG_INFO)
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
  endif()
  add_test(NAME ${component}.${name} COMMAND ${target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${component}.${name} PROPERTIES LABELS ${component} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELMORA_BUILD_DIR=${CMAKE_BINARY_DIR};VELMORA_NPM_DIR=${VELMORA_NPM_DIR}")
endfunction()
