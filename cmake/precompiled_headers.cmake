include_guard(GLOBAL)

# Precompiled headers for the test build: one per target, made of the headers that at
# least a quarter of its sources include. In a fresh build on two cores, clang spent
# about half of each application source's compile time parsing the same Qt, QCoro and
# standard headers again. Off by default: a change to any header in it makes every
# source of the target miss the compiler cache of developers' builds; CI's test build,
# made without the cache, turns it on.
option(QUORVEL_TEST_PCH "Precompile the headers shared by a target's sources" OFF)

# The #include lines of a file: angle-bracket headers, and quoted ones named from the
# source root (a header a project header includes counts with it).
function(_quorvel_includes out file)
  file(STRINGS ${file} lines REGEX "^#include [<\"]")
  set(found)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include ([<\"][^>\"]+[>\"]).*$" "\\1" header "${line}")
    if(header MATCHES "^\"(.*)\"$")
      if(NOT EXISTS ${QUORVEL_SOURCE_ROOT}/${CMAKE_MATCH_1} OR NOT CMAKE_MATCH_1 MATCHES "/")
        continue()
      endif()
    endif()
    list(APPEND found "${header}")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The library headers (Qt, QCoro, the standard library, the test harness) that at
# least a quarter of the sources include (and at least two), by themselves or through
# the project headers they include: the headers of the application's libraries bring
# in most of the Qt and QCoro headers their sources use.
function(_quorvel_shared_headers out)
  set(headers)
  set(total 0)
  foreach(source IN LISTS ARGN)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    math(EXPR total "${total} + 1")
    _quorvel_includes(direct ${source})
    set(reached ${direct})
    foreach(header IN LISTS direct)
      if(header MATCHES "^\"(.*)\"$")
        _quorvel_includes(inner ${QUORVEL_SOURCE_ROOT}/${CMAKE_MATCH_1})
        list(APPEND reached ${inner})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES reached)
    # Only headers from outside the project: CMake marks the precompiled header a
    # system header, which would silence warnings and errors in our own headers.
    list(FILTER reached INCLUDE REGEX "^<")
    foreach(header IN LISTS reached)
      string(REGEX REPLACE "^<(.*)>$" "\\1" path "${header}")
      if(path MATCHES "/" AND EXISTS ${QUORVEL_SOURCE_ROOT}/${path})
        list(REMOVE_ITEM reached "${header}")
      endif()
    endforeach()
    foreach(header IN LISTS reached)
      string(MAKE_C_IDENTIFIER "${header}" key)
      if(NOT DEFINED _count_${key})
        set(_count_${key} 0)
        list(APPEND headers "${header}")
      endif()
      math(EXPR _count_${key} "${_count_${key}} + 1")
    endforeach()
  endforeach()
  math(EXPR needed "(${total} + 3) / 4")
  if(needed LESS 2)
    set(needed 2)
  endif()
  set(shared)
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER "${header}" key)
    if(_count_${key} GREATER_EQUAL needed)
      list(APPEND shared "${header}")
    endif()
  endforeach()
  set(${out} ${shared} PARENT_SCOPE)
endfunction()

# Gives a target the precompiled header above when QUORVEL_TEST_PCH is on. Sources
# with their own compile options (another optimisation level) cannot use a header
# precompiled without them, and compile as before.
function(quorvel_precompile_shared_headers target)
  if(NOT QUORVEL_TEST_PCH)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(plain)
  foreach(source IN LISTS sources)
    get_source_file_property(options ${source} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(options)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    else()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
      list(APPEND plain ${source})
    endif()
  endforeach()
  _quorvel_shared_headers(shared ${plain})
  if(shared)
    target_precompile_headers(${target} PRIVATE ${shared})
  endif()
endfunction()

# The same for every library and program defined in a folder and the folders below it.
function(quorvel_precompile_folder_headers folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      quorvel_precompile_shared_headers(${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS folders)
    quorvel_precompile_folder_headers(${subfolder})
  endforeach()
endfunction()
