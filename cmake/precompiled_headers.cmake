# Precompiled headers. The heavy libraries' headers (asio and Beast, JSON, fmt and spdlog,
# expected, GoogleTest) once took most of each unit's time, parsed again in every unit.
# They are compiled once for the libraries and once for the test programs, and every
# component and test program reuses that compiled header (REUSE_FROM). A compiled header
# serves only units built with the same flags and the same definitions of the macros these
# headers read, so every unit gets the definitions of velmora_unit_flags; a target whose
# flags differ (e.g. another optimisation level) compiles a header of its own.

# Definitions every component and test program is compiled with, so that one compiled
# header fits them all: asio without its deprecated parts, fmt and spdlog as the shared
# libraries they are installed as, and NOMINMAX, which the gRPC users get from its flags.
add_library(velmora_unit_flags INTERFACE)
target_compile_definitions(velmora_unit_flags INTERFACE BOOST_ASIO_NO_DEPRECATED NOMINMAX)
target_link_libraries(velmora_unit_flags INTERFACE fmt::fmt spdlog::spdlog)

# The sanitizer build compiles every unit at -O1 while some targets ask for -O2 or -O3 of
# their own; GCC crashed on units whose level differed from their compiled header's, so
# that build compiles the headers in each unit as before.
if(VELMORA_SANITIZE)
  set(VELMORA_PRECOMPILE OFF)
else()
  set(VELMORA_PRECOMPILE ON)
endif()

# The header lists, one C++ header each (the C units of a target use none).
set(VELMORA_PCH_LIBRARY "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_CURRENT_LIST_DIR}/precompiled/library.hpp>")
set(VELMORA_PCH_TEST "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_CURRENT_LIST_DIR}/precompiled/test.hpp>")

# velmora_precompiled_headers(<target> <host>)
# The C++ units of <target> use the compiled header of <host>.
function(velmora_precompiled_headers target host)
  target_link_libraries(${target} PRIVATE velmora_unit_flags)
  if(VELMORA_PRECOMPILE)
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()

# velmora_own_precompiled_headers(<target>)
# For a target whose flags differ from the shared header's: a compiled header of its own.
function(velmora_own_precompiled_headers target)
  target_link_libraries(${target} PRIVATE velmora_unit_flags)
  if(VELMORA_PRECOMPILE)
    target_precompile_headers(${target} PRIVATE "${VELMORA_PCH_LIBRARY}")
  endif()
endfunction()

# The hosts: one unit each, built like a component's units (position-independent code for a
# library) and like a test program's (code for an executable, GoogleTest).
set(_host_source "${CMAKE_CURRENT_LIST_DIR}/precompiled/host.cpp")
add_library(velmora_pch_library OBJECT "${_host_source}")
target_link_libraries(velmora_pch_library PRIVATE velmora_unit_flags Boost::headers nlohmann_json::nlohmann_json
  tl::expected Threads::Threads)
target_compile_options(velmora_pch_library PRIVATE -Wall -Wextra)
if(VELMORA_PRECOMPILE)
  target_precompile_headers(velmora_pch_library PRIVATE "${VELMORA_PCH_LIBRARY}")
endif()

add_executable(velmora_pch_test "${_host_source}")
target_link_libraries(velmora_pch_test PRIVATE velmora_unit_flags Boost::headers nlohmann_json::nlohmann_json
  tl::expected GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
target_compile_options(velmora_pch_test PRIVATE ${VELMORA_TEST_COMPILE_OPTIONS})
if(VELMORA_PRECOMPILE)
  target_precompile_headers(velmora_pch_test PRIVATE "${VELMORA_PCH_TEST}")
endif()
