# quillo_gtest(<name> SOURCES ... [LIBRARIES ...] [DEFINITIONS ...] [DEPENDS ...]
#              [LABELS ...] [TIMEOUT seconds] [MAIN library] [ONE_ENTRY] [ALONE])
# A test executable on GoogleTest, its cases discovered as CTest entries with printable names.
# MAIN is the library that gives it its main (GoogleTest's own by default). ONE_ENTRY
# registers the executable as a single entry instead: for tests that load the toolkit's ~170
# shared libraries, whose start costs more than their cases. ALONE runs each case with no other
# test beside it: for cases that measure time.
# Every test executable, and those labelled `concurrency`, as one target each, so that a
# sanitizer build makes them in one parallel run (CMake's Makefiles build the targets named on
# one command line one after another).
add_custom_target(quillo_tests)
add_custom_target(quillo_concurrency_tests)

function(quillo_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ONE_ENTRY;ALONE" "TIMEOUT;MAIN"
                        "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS;LABELS")
  if(NOT arg_MAIN)
    set(arg_MAIN GTest::gtest_main)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  endif()
  add_executable(${name} ${arg_SOURCES})
  add_dependencies(quillo_tests ${name})
  if("concurrency" IN_LIST arg_LABELS)
    add_dependencies(quillo_concurrency_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE quillo_test_support ${arg_LIBRARIES} ${arg_MAIN})
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(QUILLO_SANITIZE)
    # The app under test runs slower and holds more memory: bounds of time and size widen.
    target_compile_definitions(${name} PRIVATE QUILLO_SANITIZED_BUILD=1)
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  set(properties TIMEOUT ${arg_TIMEOUT})
  if(arg_LABELS)
    list(APPEND properties LABELS "${arg_LABELS}")
  endif()
  if(arg_ALONE)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(arg_ONE_ENTRY)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
  endif()
endfunction()
