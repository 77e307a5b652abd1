# What makes a build from nothing cheap enough for a two-core machine: a faster linker, unity
# batches and, for the sanitizer tree, lighter debug information. None of it changes what the
# programs do; each can be turned off to find a fault it hides. (Precompiled headers were tried
# and dropped: most of a unit's time goes into its own templates, and loading a 200 MB header
# image per unit cost as much as it saved.)
include(CheckLinkerFlag)

option(VELLO_UNITY_BUILD "Compile the sources of each library and test program in batches" ON)
# "full" keeps everything a debugger wants; "lines" keeps only what stack traces need (file and
# line of every frame, inlined frames included): the sanitizer tree's reports need no more.
set(VELLO_DEBUG_INFO full CACHE STRING "Debug information: full or lines")
# The test programs, fuzz replays and benchmarks only drive the libraries, which keep the build
# type's optimisation. Unoptimised they compile in three quarters of the time they take at -O1,
# and in less than half under the sanitizers, whose checks the optimiser otherwise works through.
# (scripts/bench.sh times the benchmarks from a Release tree of its own, where this stays off.)
option(VELLO_LIGHT_TESTS "Compile the test programs and benchmarks unoptimised (-O0)" OFF)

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

if(VELLO_UNITY_BUILD)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

# Compiles the target's sources in batches of eight; a source that defines a name of internal
# linkage that another source of the target defines too is compiled alone (cmake/unity_alone.py).
function(vello_build_faster target)
  if(NOT VELLO_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(paths)
  foreach(src ${srcs})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE)
    list(APPEND paths ${src})
  endforeach()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/unity_alone.py ${paths}
                  OUTPUT_VARIABLE alone COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" alone "${alone}")
  string(REPLACE "\n" ";" alone "${alone}")
  if(alone)
    set_source_files_properties(${alone} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Called by the folders of the test programs and benchmarks, before their targets.
macro(vello_light_optimisation)
  if(VELLO_LIGHT_TESTS)
    add_compile_options(-O0)
  endif()
endmacro()
