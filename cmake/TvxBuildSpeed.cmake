# What makes a build from scratch short on a small machine without
# changing what is built: unity batches, shared precompiled headers and a
# fast linker. Applied to every target of the tree once it is defined
# (tvx_speed_up_build() at the end of the top-level list).
#
#   TVX_UNITY      compile a target's sources in batches (on by default)
#   TVX_PCH        precompile the standard library, GoogleTest and Qt
#                  headers once and share them (on by default)
#   TVX_LINKER     mold, lld or the system's (default: the fastest found)
#
# A source that cannot share a batch (its file-scope names clash with a
# neighbour's, or it defines a macro before its includes) is listed in
# cmake/unity-skip.txt and compiled alone; a whole target opts out with the
# target property TVX_NO_UNITY.

option(TVX_UNITY "Compile sources in unity batches" ON)
set(TVX_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
option(TVX_PCH "Share precompiled headers between targets" ON)
if(TVX_FUZZ OR TVX_SANITIZE)
  # Those builds stay exactly as they were.
  set(TVX_UNITY OFF)
  set(TVX_PCH OFF)
endif()

if(TVX_UNITY)
  # A test fixture in an anonymous namespace is fine within one batch; the
  # warning only sees that its file is included by another.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

set(TVX_LINKER "" CACHE STRING "Linker: mold, lld or empty for the fastest found")
if(NOT TVX_LINKER)
  find_program(TVX_MOLD mold)
  find_program(TVX_LLD ld.lld)
  if(TVX_MOLD)
    set(TVX_LINKER mold)
  elseif(TVX_LLD)
    set(TVX_LINKER lld)
  endif()
endif()
if(TVX_LINKER AND NOT TVX_FUZZ)
  add_link_options(-fuse-ld=${TVX_LINKER})
endif()

# Headers every translation unit of a kind may see first without changing
# its meaning: the standard library's and the test framework's.
set(tvx_pch_std
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
  <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(tvx_pch_tests ${tvx_pch_std} <gtest/gtest.h> <gmock/gmock.h>)
# The desktop layer's own sources are Qt code through and through.
set(tvx_pch_qt ${tvx_pch_std} <QtCore/QtCore> <QtGui/QtGui> <QtWidgets/QtWidgets>)

function(tvx_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tvx_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether a target's own compile options differ from the tree's (a
# sanitizer build of a few sources): such a target keeps its own headers.
function(tvx_has_own_flags target out)
  get_target_property(options ${target} COMPILE_OPTIONS)
  set(result FALSE)
  if(options AND "${options}" MATCHES "-fsanitize")
    set(result TRUE)
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Whether a target links a library, directly or through the tree's own
# libraries (Qt's interface makes every user position-independent, which a
# shared header set must match).
function(tvx_links target library out)
  set(result FALSE)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND libs ${iface})
    endif()
    if(${library} IN_LIST libs)
      set(result TRUE)
      break()
    endif()
    list(APPEND queue ${libs})
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(tvx_speed_up_build)
  if(NOT TVX_UNITY AND NOT TVX_PCH)
    return()
  endif()
  tvx_collect_targets(${CMAKE_SOURCE_DIR} targets)
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity-skip.txt unity_skip REGEX "^[^#]")
  list(TRANSFORM unity_skip PREPEND ${CMAKE_SOURCE_DIR}/)
  # A source compiled into two targets stays alone in both: a program that
  # compiles a library's file itself must not meet that file's batch
  # neighbours again in the library's archive.
  set(all_sources)
  set(shared_sources)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      if(path IN_LIST all_sources)
        list(APPEND shared_sources ${path})
      else()
        list(APPEND all_sources ${path})
      endif()
    endforeach()
  endforeach()
  if(TVX_PCH)
    # One test-framework header set for every test program and one
    # standard-library set for every library, each compiled once.
    file(WRITE ${CMAKE_BINARY_DIR}/tvx_pch_host.cpp "int main() { return 0; }\n")
    add_executable(tvx_pch_tests_host ${CMAKE_BINARY_DIR}/tvx_pch_host.cpp)
    target_link_libraries(tvx_pch_tests_host PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(tvx_pch_tests_host PRIVATE ${tvx_pch_tests})
    add_library(tvx_pch_lib_host STATIC ${CMAKE_BINARY_DIR}/tvx_pch_host.cpp)
    target_precompile_headers(tvx_pch_lib_host PRIVATE ${tvx_pch_std})
    # Test programs of the desktop layer compile with Qt's flags, so they
    # share a set of their own. Qt's headers stay out of it: their keyword
    # macros (slots, signals, emit) would reach code written before them.
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    add_executable(tvx_pch_qt_tests_host ${CMAKE_BINARY_DIR}/tvx_pch_host.cpp)
    # Without Qt6::Test: it defines a per-program folder macro, which would
    # make the header set unusable in every other program.
    target_link_libraries(tvx_pch_qt_tests_host PRIVATE GTest::gtest GTest::gmock Qt6::Widgets)
    target_precompile_headers(tvx_pch_qt_tests_host PRIVATE ${tvx_pch_tests})
  endif()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    if(target MATCHES "^tvx_pch_")
      continue()
    endif()
    get_target_property(no_unity ${target} TVX_NO_UNITY)
    if(TVX_UNITY AND NOT no_unity)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TVX_UNITY_BATCH})
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
        if(path IN_LIST unity_skip OR path IN_LIST shared_sources)
          set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
    if(NOT TVX_PCH)
      continue()
    endif()
    tvx_has_own_flags(${target} own_flags)
    if(own_flags)
      continue()
    endif()
    tvx_links(${target} GTest::gtest tests_gtest)
    tvx_links(${target} tvx_testsupport tests_support)
    tvx_links(${target} Qt6::Widgets qt)
    get_target_property(direct ${target} LINK_LIBRARIES)
    set(qt_direct FALSE)
    if(direct AND Qt6::Widgets IN_LIST direct)
      set(qt_direct TRUE)
    endif()
    if(type STREQUAL "EXECUTABLE" AND (tests_gtest OR tests_support) AND qt)
      target_precompile_headers(${target} REUSE_FROM tvx_pch_qt_tests_host)
    elseif(type STREQUAL "EXECUTABLE" AND (tests_gtest OR tests_support))
      target_precompile_headers(${target} REUSE_FROM tvx_pch_tests_host)
    elseif(qt_direct AND NOT type STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} PRIVATE ${tvx_pch_qt})
    elseif(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      target_precompile_headers(${target} REUSE_FROM tvx_pch_lib_host)
    endif()
  endforeach()
endfunction()
