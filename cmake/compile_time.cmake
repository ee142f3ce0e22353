# What the build spends its time on: the compiler's debug information and optimisation of
# code nobody steps through, and the same headers parsed again in every small unit.

# Line tables are enough for backtraces and profiles; full debug information (types,
# variables) took a fifth of each library unit's time. With the option on, -g as before.
option(VELMORA_FULL_DEBUG_INFO "Full debug information (-g) instead of line tables (-g1)" OFF)
if(NOT VELMORA_FULL_DEBUG_INFO)
  foreach(_lang C CXX)
    foreach(_type RELWITHDEBINFO DEBUG)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${_lang}_FLAGS_${_type} "${CMAKE_${_lang}_FLAGS_${_type}}")
    endforeach()
  endforeach()
endif()

# Unity builds: a library's units compiled eight to a compiler run, so the headers they share
# are parsed once per batch instead of once per unit. OFF compiles unit by unit (to find a unit
# that misses an include of its own, or a file-local name that clashes with another's).
option(VELMORA_UNITY_BUILD "Compile the libraries' units in batches" ON)

# velmora_unity_build(<target> [APART <source>...])
# Batches <target>'s units; the APART sources keep a compiler run of their own (their
# file-local names clash with those of other units of the target).
function(velmora_unity_build target)
  cmake_parse_arguments(ARG "" "" "APART" ${ARGN})
  if(NOT VELMORA_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A batch's file-local types, seen in the headers' templates, are no fault of the headers.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  if(ARG_APART)
    set_source_files_properties(${ARG_APART} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
