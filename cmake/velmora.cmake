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

# velmora_test(<component> <name> SOURCES ... [LIBS ...] [TIMEOUT <s>] [OWN_PROGRAM])
# A component's tests are linked into one GoogleTest program, test_<component> (one link of
# the whole program per component instead of one per test file). Each call is one CTest
# entry "<component>.<name>", labelled with the component so `ctest -L <component>` selects
# it, which runs the suites of its own sources (GTEST_FILTER) in a process of their own:
# fixtures such as the PostgreSQL cluster start once per entry, and entries run side by
# side. OWN_PROGRAM links the sources into test_<component>_<name> alone, for those with a
# main() of their own or definitions the component's other tests link differently. The
# target tests_<component> builds every test program of the component.
function(velmora_test component name)
  cmake_parse_arguments(ARG "OWN_PROGRAM" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(ARG_OWN_PROGRAM)
    set(program test_${component}_${name})
  else()
    set(program test_${component})
  endif()
  if(NOT TARGET ${program})
    add_executable(${program})
    # A main() of the sources' own wins over the archive's.
    target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_options(${program} PRIVATE ${VELMORA_TEST_COMPILE_OPTIONS})
    velmora_precompiled_headers(${program} velmora_pch_test)
    if(NOT VELMORA_TEST_DEBUG_INFO)
      target_link_options(${program} PRIVATE -Wl,--strip-debug)
    endif()
    if(NOT TARGET tests_${component})
      add_custom_target(tests_${component})
    endif()
    add_dependencies(tests_${component} ${program})
  endif()
  target_sources(${program} PRIVATE ${ARG_SOURCES})
  target_link_libraries(${program} PRIVATE ${ARG_LIBS})
  set(environment VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR} VELMORA_BUILD_DIR=${CMAKE_BINARY_DIR} VELMORA_NPM_DIR=${VELMORA_NPM_DIR})
  if(NOT ARG_OWN_PROGRAM)
    # In the environment, not on the command line: the settings read the process's own
    # arguments as the program's, as they would be in the program.
    velmora_test_filter(filter ${program} ${ARG_SOURCES})
    list(APPEND environment GTEST_FILTER=${filter})
  endif()
  add_test(NAME ${component}.${name} COMMAND ${program})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${component}.${name} PROPERTIES LABELS ${component} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${environment}")
endfunction()

# velmora_test_filter(<out> <program> <source>...)
# The GoogleTest filter of the suites the sources define. A suite defined in two sources of
# one program would run in both entries (and gtest refuses one suite with two fixtures), and
# sources without a suite would run nothing and pass: both stop the configuration.
function(velmora_test_filter out program)
  set(patterns "")
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    file(READ "${path}" text)
    string(REGEX MATCHALL "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t\r\n]*\\([ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*,"
      heads "${text}")
    set(found FALSE)
    foreach(head IN LISTS heads)
      string(REGEX REPLACE "^[A-Z_]+[ \t\r\n]*\\([ \t\r\n]*([A-Za-z0-9_]+).*$" "\\1" suite "${head}")
      get_property(owner GLOBAL PROPERTY VELMORA_SUITE_${program}_${suite})
      if(owner AND NOT owner STREQUAL path)
        message(FATAL_ERROR "Test suite ${suite} is defined in ${owner} and in ${path}, both linked into ${program}: rename one.")
      endif()
      if(NOT owner)
        set_property(GLOBAL PROPERTY VELMORA_SUITE_${program}_${suite} "${path}")
        # Plain and fixture suites, value-parameterised (Prefix/Suite.Case/N), typed (Suite/N.Case)
        # and type-parameterised (Prefix/Suite/N.Case).
        list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*" "*/${suite}/*")
      endif()
      set(found TRUE)
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${path} defines no test suite.")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES patterns)
  list(JOIN patterns ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()
