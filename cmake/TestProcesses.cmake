# Registers a GoogleTest program's tests with CTest, in as few processes as is sound: see
# discover_tests.cmake, which runs after every link of the program.
include(GoogleTest)

# zq_discover_tests(<target> PREFIX <prefix> PROPERTIES <ctest properties...>)
function(zq_discover_tests target)
  cmake_parse_arguments(arg "" "PREFIX" "PROPERTIES" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(files)
  foreach(source ${sources})
    if(source MATCHES "\\.cpp$")
      if(NOT IS_ABSOLUTE ${source})
        set(source ${source_dir}/${source})
      endif()
      list(APPEND files ${source})
    endif()
  endforeach()

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(tests_file "${base}_tests.cmake")
  file(WRITE "${base}_sources.txt" "${files}")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}"
      -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
      -D "TEST_PREFIX=${arg_PREFIX}"
      -D "TEST_PROPERTIES=${arg_PROPERTIES}"
      -D "TEST_SOURCES=${base}_sources.txt"
      -D "SOURCE_ROOT=${PROJECT_SOURCE_DIR}"
      -D "CTEST_FILE=${tests_file}"
      -D "GTEST_ADD_TESTS_SCRIPT=${_GOOGLETEST_DISCOVER_TESTS_SCRIPT}"
      -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/discover_tests.cmake"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
