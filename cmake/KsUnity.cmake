# ks_unity_batches(<target> <batch size> [<base folder>])
# Compiles <target>'s C++ files under the current source folder in batches
# of <batch size>: one generated file per batch includes its files, so the
# headers and templates they share are parsed and instantiated once per batch
# instead of once per file. The generated files include their files by paths
# relative to <base folder> (the current source folder unless given; it
# must be on the target's include path), so a checkout in another folder
# makes the same files and the compiler cache serves them. Files with
# compile definitions, options or include folders of their own, files
# outside the folder and files marked KS_ALONE stay alone.
function(ks_unity_batches target batch_size)
  set(base "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARGC GREATER 2)
    set(base "${ARGV2}")
  endif()
  get_target_property(sources ${target} SOURCES)
  set(kept "")
  set(slot 0)
  set(batches "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX CMAKE_CURRENT_SOURCE_DIR "${path}" NORMALIZE inside)
    if(NOT inside OR NOT path MATCHES "\\.cpp$")
      list(APPEND kept "${source}")
      continue()
    endif()
    set(own "")
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${path}" ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    if(own)
      list(APPEND kept "${source}")
      continue()
    endif()
    # A file marked KS_ALONE keeps its place, so that its neighbours'
    # batches stay as they were (and the compiler cache keeps serving them).
    math(EXPR index "${slot} / ${batch_size}")
    math(EXPR slot "${slot} + 1")
    get_source_file_property(alone "${path}" KS_ALONE)
    if(alone)
      list(APPEND kept "${source}")
    else()
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${base}" OUTPUT_VARIABLE relative)
      string(APPEND batch_${index} "#include \"${relative}\"\n")
      list(APPEND batches ${index})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES batches)
  foreach(index IN LISTS batches)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp")
    file(CONFIGURE OUTPUT "${file}" CONTENT "${batch_${index}}" @ONLY)
    list(APPEND kept "${file}")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()
