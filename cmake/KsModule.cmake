# ks_module(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#           [EXCLUDE_DIRS <sub-folders>...] [PCH_HEADERS <headers>...])
# One static library per folder under src/, built from every source file of
# that folder (main.cpp excepted: it belongs to an executable; sub-folders
# named in EXCLUDE_DIRS are modules of their own).  A module
# with no sources yet is an interface library so that others may link it.
# PCH_HEADERS gives the module a precompiled header of its own, the shared
# one's headers and these (the application's, whose every file includes
# one header that takes seconds to read).
#
# A module may link only the modules that cmake/layers.txt lets it use.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/layers.txt" KS_LAYER_LINES REGEX "^[a-z_]+:")
foreach(line IN LISTS KS_LAYER_LINES)
  string(REGEX MATCH "^([a-z_]+):(.*)$" _ "${line}")
  string(STRIP "${CMAKE_MATCH_2}" uses)
  separate_arguments(uses UNIX_COMMAND "${uses}")
  set(KS_LAYER_${CMAKE_MATCH_1} ${uses})
  set(KS_LAYER_KNOWN_${CMAKE_MATCH_1} TRUE)
endforeach()

# Precompiled headers. The standard headers nearly every file includes are
# parsed once for all the libraries instead of once per file, and with the
# test programs' GoogleTest and GoogleMock headers (over 100,000 lines each)
# once for all the test programs (tests/CMakeLists.txt). Only outside
# headers belong in these shared ones, never our own: a change to one of
# ours would otherwise rebuild every file (the application's own header,
# PCH_HEADERS below, is one that nearly all its files include anyway). One
# header is made per kind and shared (REUSE_FROM), as each is 80 to 150 MB.
set(KS_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <span> <string> <string_view> <thread> <vector>)
# GCC 12 loses track of which inlined code came from a precompiled system
# header and then reports its well-known false flow warnings on libstdc++'s
# own string copies (std::string(x) + "..."); those are off where the
# headers come precompiled. Real out-of-bounds accesses are the sanitizer
# builds' to find.
set(KS_PCH_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(KS_PCH_WARNINGS "")  # clang has no such false warnings (and not all these names)
  # clang stamps a precompiled header with its headers' times, and the
  # compiler cache then serves none in a fresh clone (whose generated header
  # is new): the header is built again, with other bytes, and every file
  # that uses it misses. Ninja already rebuilds it when a header changes.
  list(APPEND CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH -Xclang -fno-pch-timestamp)
endif()
option(KS_USE_PCH "Precompiled headers for the outside headers most files include" ON)
if(KS_USE_PCH)
  # The libraries' header (position-independent code for libraries).
  add_library(ks_pch_libraries OBJECT "${CMAKE_CURRENT_LIST_DIR}/pch_host.cpp")
  target_precompile_headers(ks_pch_libraries PRIVATE ${KS_PCH_STD})
  target_compile_options(ks_pch_libraries PRIVATE ${KS_PCH_WARNINGS})
endif()
# ks_precompile(<target> <host>): <target> compiles with <host>'s header.
function(ks_precompile target host)
  if(KS_USE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${host})
    target_compile_options(${target} PRIVATE ${KS_PCH_WARNINGS})
  endif()
endfunction()
# ks_cache_by_contents(<target> <host>): the compiler cache reads <host>'s
# precompiled header, one of our own headers that changes with them, as an
# input of every file of <target> (the top CMakeLists.txt tells why). A
# header not made yet is no input the cache can read: it then compiles
# without the cache, as the host's own header is made.
function(ks_cache_by_contents target host)
  if(KS_CACHE_LAUNCHER_SETTINGS)
    get_target_property(dir ${host} BINARY_DIR)
    set(launcher "${CMAKE_COMMAND}" -E env ${KS_CACHE_LAUNCHER_SETTINGS}
        "CCACHE_EXTRAFILES=${dir}/CMakeFiles/${host}.dir/cmake_pch.hxx.gch" "${CCACHE_PROGRAM}")
    set_target_properties(${target} PROPERTIES C_COMPILER_LAUNCHER "${launcher}"
                                               CXX_COMPILER_LAUNCHER "${launcher}")
  endif()
endfunction()

# A module's own headers in its precompiled header (PCH_HEADERS) pay in the
# usual and the thread-checked builds. In the address-checked one a file
# takes so long to compile that reading the application's header is a small
# share of it, and making its 340 MB precompiled form twice (the
# application's and its test programs') cost more than it saved, besides
# the compiler cache reading it again for every file: there the module gets
# the libraries' shared header.
set(KS_PCH_OWN_HEADERS ON)
if(KS_SANITIZE STREQUAL "address")
  set(KS_PCH_OWN_HEADERS OFF)
endif()

# The libraries' files compile in batches of six (cmake/KsUnity.cmake), as
# the application's do (src/app/CMakeLists.txt); a module's KS_ALONE files
# stay alone.
option(KS_UNITY_LIBS "Compile the libraries' files in batches" ON)
include(KsUnity)
function(ks_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE_DIRS;PCH_HEADERS" ${ARGN})
  if(NOT KS_LAYER_KNOWN_${name})
    message(FATAL_ERROR "module ${name} is not listed in cmake/layers.txt")
  endif()
  foreach(dep IN LISTS ARG_DEPS ARG_PRIVATE_DEPS)
    if(dep MATCHES "^ks_(.+)$" AND NOT CMAKE_MATCH_1 IN_LIST KS_LAYER_${name})
      message(FATAL_ERROR "module ${name} may not use ${CMAKE_MATCH_1} (cmake/layers.txt)")
    endif()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/tools/")
  foreach(dir IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  set(target "ks_${name}")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    if(KS_USE_PCH AND KS_PCH_OWN_HEADERS AND ARG_PCH_HEADERS)
      # A header of its own: the shared one and headers of the module's.
      target_precompile_headers(${target} PRIVATE ${KS_PCH_STD} ${ARG_PCH_HEADERS})
      target_compile_options(${target} PRIVATE ${KS_PCH_WARNINGS})
      ks_cache_by_contents(${target} ${target})
    else()
      ks_precompile(${target} ks_pch_libraries)
    endif()
    if(KS_UNITY_LIBS AND NOT name STREQUAL "app")
      cmake_language(EVAL CODE "cmake_language(DEFER CALL ks_unity_batches ${target} 6 [[${PROJECT_SOURCE_DIR}/src]])")
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KS_MODULES ${target})
endfunction()

# ks_built_file(<var> <name> <target>): sets <var> to the compile definition
# <name> that names <target>'s built file for a test or benchmark file:
# ks_test::built("<its path in the build folder>") (tests/common/test_paths.hpp),
# made whole at run time. A definition holding the build folder's full path
# would make each file it is on another file to the compiler cache in every
# checkout, such as CI's fresh clone in a folder of its own.
function(ks_built_file var name target)
  set(${var} "${name}=ks_test::built(\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${PROJECT_BINARY_DIR}>\")"
      PARENT_SCOPE)
endfunction()
# The programs and plugins both the tests and the benchmarks run.
ks_built_file(ks_program KESTRUNEPLAYER_PROGRAM kestruneplayer)
ks_built_file(ks_plughost KS_PLUGHOST kestruneplayer-plughost)
ks_built_file(ks_vst2 KS_TEST_VST2 ks_test_vst2)
ks_built_file(ks_vst3 KS_TEST_VST3 ks_test_vst3)
