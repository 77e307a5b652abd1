# What makes a build from nothing cheap enough for a two-core machine: a faster linker,
# precompiled headers, unity batches and, for the sanitizer tree, lighter debug information.
# None of it changes what the programs do; each can be turned off to find a fault it hides.
include(CheckLinkerFlag)

option(VELLO_UNITY_BUILD "Compile the sources of each library and test program in batches" ON)
option(VELLO_PRECOMPILED_HEADERS "Precompile the headers that nearly every unit includes" ON)
# "full" keeps everything a debugger wants; "lines" keeps only what stack traces need (file and
# line of every frame, inlined frames included): the sanitizer tree's reports need no more.
set(VELLO_DEBUG_INFO full CACHE STRING "Debug information: full or lines")

# mold links the test programs in a fraction of the time and memory of ld.bfd.
find_program(VELLO_MOLD NAMES mold ld.mold)
if(VELLO_MOLD)
  check_linker_flag(CXX "-fuse-ld=mold" VELLO_LINKER_MOLD)
  if(VELLO_LINKER_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

if(VELLO_DEBUG_INFO STREQUAL "lines")
  foreach(lang C CXX)
    string(REGEX REPLACE "(^| )-g[0-9]?( |$)" " " _flags "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
    if(CMAKE_${lang}_COMPILER_ID MATCHES "Clang")
      set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${_flags} -gline-tables-only")
    else()
      set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${_flags} -g1")
    endif()
  endforeach()
endif()

set(VELLO_PCH_DIR ${CMAKE_SOURCE_DIR}/cmake/pch)

# kind: "program" (the libraries and programs) or "test" (adds GoogleTest and QtTest).
function(vello_build_faster target kind)
  if(VELLO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(VELLO_PRECOMPILED_HEADERS)
    if(kind STREQUAL "test")
      target_precompile_headers(${target} PRIVATE ${VELLO_PCH_DIR}/vello_pch_test.h)
    else()
      target_precompile_headers(${target} PRIVATE ${VELLO_PCH_DIR}/vello_pch_gui.h)
    endif()
  endif()
endfunction()
