# Run after each link of a test program (cmake -P, from zq_discover_tests): writes CTEST_FILE.
#
# Every test process of the sanitizer builds pays a start (the sanitizers' shadow memory and
# globals, LeakSanitizer's scan at exit) that is most of a short test's cost. So a suite runs as one
# CTest test, `<prefix><Suite>` with `--gtest_filter=<Suite>.*`, unless one of its cases is in a
# file that might leave process-wide state behind for the cases after it. Those suites keep a
# process and a CTest test per case, `<prefix><Suite>.<case>`, registered as gtest_discover_tests
# registers them.
#
# A file needs its own processes when it, a test header it includes, or that header's .cpp (and so
# on through test headers) opens one of the core's process-wide parts (the core itself, a context,
# the event queue, the router, the sync engine, the database, the log), starts, runs or signals
# processes, changes the environment, runs death tests, or skips cases (CTest then shows the skip).
cmake_minimum_required(VERSION 3.25)

set(own_process_pattern
  "#include \"([^\"]*_context\\.h|event/event_queue\\.h|router/[^\"]*|sync/sync_engine\\.h|db/db_connection\\.h|shell/core_host\\.h|window/main_window\\.h|shell/single_instance\\.h)\""
  "(zqOpen|zqClose|zqSendRequest|logOpen|fork|vfork|execv|execvp|execve|execl|execlp|posix_spawn|setenv|unsetenv|putenv|qputenv|qunsetenv|signal|sigaction|raise)\\("
  "(QProcess|umockdev_[a-z_]+|EXPECT_DEATH|ASSERT_DEATH|EXPECT_EXIT|ASSERT_EXIT|GTEST_SKIP|QUORIN_EXECUTABLE|CoreHost)")
list(JOIN own_process_pattern "|" own_process_pattern)

# A file's text with that of the .cpp beside it (a test header's implementation).
function(text_with_impl path out)
  file(READ "${path}" text)
  string(REGEX REPLACE "\\.h$" ".cpp" impl "${path}")
  if(NOT impl STREQUAL path AND EXISTS "${impl}")
    file(READ "${impl}" more)
    string(APPEND text "${more}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The test headers that lead to process-wide state, as a regex matching an include of one.
file(GLOB_RECURSE headers "${SOURCE_ROOT}/lib/tests/*.h" "${SOURCE_ROOT}/app/tests/*.h")
list(FILTER headers EXCLUDE REGEX "/lib/tests/layers/")
set(marked)
set(include_pattern "#include \"no such header\"")
set(changed TRUE)
while(changed)
  set(changed FALSE)
  foreach(header ${headers})
    if(NOT header IN_LIST marked)
      text_with_impl("${header}" text)
      if(text MATCHES "${own_process_pattern}" OR text MATCHES "${include_pattern}")
        list(APPEND marked "${header}")
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  set(names)
  foreach(header ${marked})
    get_filename_component(name "${header}" NAME)
    string(REPLACE "." "\\." name "${name}")
    list(APPEND names "${name}")
  endforeach()
  if(names)
    list(JOIN names "|" names)
    set(include_pattern "#include \"([^\"]*/)?(${names})\"")
  endif()
endwhile()

# The program's files that need a process per case, as its tests name them (__FILE__ under the
# build's -ffile-prefix-map of the source root).
file(READ "${TEST_SOURCES}" sources)
set(own_files)
foreach(header ${marked})
  # A case defined in such a header names the header as its file.
  file(RELATIVE_PATH relative "${SOURCE_ROOT}" "${header}")
  list(APPEND own_files "${relative}")
endforeach()
foreach(source ${sources})
  file(READ "${source}" text)
  if(text MATCHES "${own_process_pattern}" OR text MATCHES "${include_pattern}")
    file(RELATIVE_PATH relative "${SOURCE_ROOT}" "${source}")
    list(APPEND own_files "${relative}")
  endif()
endforeach()

set(listing "${CTEST_FILE}.json")
file(REMOVE "${listing}")
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${listing}"
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 300
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${listing}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()
file(READ "${listing}" json)

set(own_suites)
set(shared_suites)
string(JSON suite_count LENGTH "${json}" testsuites)
if(suite_count GREATER 0)
  math(EXPR last "${suite_count} - 1")
  foreach(i RANGE ${last})
    string(JSON suite GET "${json}" testsuites ${i} name)
    string(JSON case_count LENGTH "${json}" testsuites ${i} testsuite)
    math(EXPR last_case "${case_count} - 1")
    set(own FALSE)
    foreach(j RANGE ${last_case})
      string(JSON file GET "${json}" testsuites ${i} testsuite ${j} file)
      string(REGEX REPLACE "^${SOURCE_ROOT}/" "" file "${file}")
      if(file IN_LIST own_files)
        set(own TRUE)
      endif()
    endforeach()
    if(own)
      list(APPEND own_suites "${suite}.*")
    else()
      list(APPEND shared_suites "${suite}")
    endif()
  endforeach()
endif()

set(script "")
if(own_suites)
  # CMake's own discovery, limited to those suites; it writes CTEST_FILE.
  function(per_case_tests filter)
    unset(CMAKE_SCRIPT_MODE_FILE)
    include("${GTEST_ADD_TESTS_SCRIPT}")
    gtest_discover_tests_impl(
      TEST_EXECUTABLE "${TEST_EXECUTABLE}"
      TEST_WORKING_DIR "${TEST_WORKING_DIR}"
      TEST_PREFIX "${TEST_PREFIX}"
      TEST_FILTER "${filter}"
      TEST_LIST zq_per_case_tests
      CTEST_FILE "${CTEST_FILE}"
      TEST_DISCOVERY_TIMEOUT 300
      TEST_PROPERTIES ${TEST_PROPERTIES})
  endfunction()
  list(JOIN own_suites ":" filter)
  per_case_tests("${filter}")
else()
  file(WRITE "${CTEST_FILE}" "")
endif()

foreach(suite ${shared_suites})
  set(name "${TEST_PREFIX}${suite}")
  string(APPEND script "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]")
  foreach(property ${TEST_PROPERTIES})
    string(APPEND script " [==[${property}]==]")
  endforeach()
  string(APPEND script ")\n")
endforeach()
file(APPEND "${CTEST_FILE}" "${script}")
