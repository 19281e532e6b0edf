# One static library per folder: sources in src/ (and posix/ for the layer),
# public headers in include/, tests in tests/ built into one program.
function(tvx_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCE_DIRS" ${ARGN})
  if(NOT ARG_SOURCE_DIRS)
    set(ARG_SOURCE_DIRS src)
  endif()
  set(globs)
  foreach(d IN LISTS ARG_SOURCE_DIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # A folder whose first sources are still to come.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TVX_LIBRARIES ${target})
endfunction()

# The tests of one folder: every tests/*.cpp in one GoogleTest program,
# registered with CTest and labelled by the folder's name.
function(tvx_tests target folder)
  cmake_parse_arguments(ARG "" "PROCESSORS" "DEPS" ${ARGN})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target}_tests ${sources})
  # Test programs carry the built-in resources as a program does.
  target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_DEPS} tvx_testsupport tvx_program_resources
                        GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target}_tests PRIVATE TVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # PROCESSORS: the slots of the tests' parallel count one test takes, for
  # tests whose waits for file-system events must not starve.
  gtest_discover_tests(${target}_tests
    PROPERTIES LABELS ${folder} PROCESSORS ${ARG_PROCESSORS}
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${folder}.")
endfunction()

# Resource scripts: windres (Debian's binutils-mingw-w64-x86-64) with the
# host preprocessor, UTF-8 input, standard .res output. lang/ is on the
# include path for ResourceIds.h.
find_program(TVX_WINDRES NAMES x86_64-w64-mingw32-windres windres REQUIRED)
find_program(TVX_RC_PREPROCESSOR NAMES cpp REQUIRED)
function(tvx_windres rc res)
  add_custom_command(OUTPUT ${res}
    COMMAND ${TVX_WINDRES} --preprocessor=${TVX_RC_PREPROCESSOR} -c 65001
            -I ${CMAKE_SOURCE_DIR}/lang -I ${CMAKE_CURRENT_SOURCE_DIR} -i ${rc} -o ${res} -O res
    DEPENDS ${rc} ${CMAKE_SOURCE_DIR}/lang/ResourceIds.h ${ARGN}
    COMMENT "Compiling resources ${rc}"
    VERBATIM)
endfunction()

# A binary file as a C byte array (symbol_data, symbol_size).
function(tvx_embed_binary input output symbol)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedBinary.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/EmbedBinary.cmake
    VERBATIM)
endfunction()

# A libFuzzer target: tvx_fuzzer(name source DEPS libraries... [INCLUDES
# dirs...] [SEEDS dir]).
# With -DTVX_FUZZ=ON and clang it links libFuzzer. Otherwise, when SEEDS
# names a folder of inputs, the same source is linked with a replay main
# and CTest runs it over those inputs, so the target keeps compiling and
# its seeds keep passing in every build.
# ./build.sh fuzz (run by CI) runs every libFuzzer target briefly.
function(tvx_fuzzer name source)
  cmake_parse_arguments(ARG "" "SEEDS" "DEPS;INCLUDES" ${ARGN})
  if(TVX_FUZZ)
    add_executable(${name} ${source})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fuzz ${ARG_INCLUDES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} tvx_program_resources)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  if(NOT ARG_SEEDS)
    return()
  endif()
  add_executable(${name} ${source} ${CMAKE_SOURCE_DIR}/tests/support/fuzz/FuzzReplayMain.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fuzz ${ARG_INCLUDES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tvx_program_resources)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_test(NAME ${folder}.${name} COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS})
  set_tests_properties(${folder}.${name} PROPERTIES LABELS ${folder})
endfunction()
