# brevicam_add_test(<module> SOURCES ... [LIBS ...] [ENV ...])
# One GoogleTest executable per module, discovered into CTest with a label per module. Each test process
# gets the offscreen Qt platform and a fresh registry folder, so tests never see each other's settings.
# Each test has a time limit, so that a hang fails in minutes rather than at the limit of the CI job.
set(BREVICAM_TEST_TIMEOUT 300 CACHE STRING "Seconds one test may run before CTest stops it")
# The sanitizers make a test two to three times slower, on a busy machine more: its time limit grows with
# them. The program's own bounds, which the tests check, stay as they are.
if(BREVICAM_SANITIZE OR BREVICAM_FUZZ)
    set(BREVICAM_TEST_TIME_FACTOR 3)
else()
    set(BREVICAM_TEST_TIME_FACTOR 1)
endif()
set(BREVICAM_TESTS_BLOCKING_CHECK fatal CACHE STRING "What a wait of the window's thread does in tests: fatal, report or off")
set(BREVICAM_TESTS_HANG_WATCH fatal CACHE STRING "What a hang of the window's thread does in tests: fatal, report or off")
function(brevicam_add_test module)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
    set(target ${module}_tests)
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gmock)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    math(EXPR timeout "${BREVICAM_TEST_TIMEOUT} * ${BREVICAM_TEST_TIME_FACTOR}")
    gtest_discover_tests(${target}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
        PROPERTIES LABELS ${module} TIMEOUT ${timeout}
        DISCOVERY_TIMEOUT 60)
    # The environment is a list, which does not survive the hand-over to the discovery script (only its
    # first variable would be set); it is set on the discovered tests once CTest has read them.
    # A wait or a hang of the window's thread is reported (fatal: fails the test) in every test; "report"
    # while known sites are still being moved off that thread.
    set(env QT_QPA_PLATFORM=offscreen BREVICAM_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}
            BREVICAM_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}
            BREVICAM_BLOCKING_CHECK=${BREVICAM_TESTS_BLOCKING_CHECK}
            BREVICAM_HANG_WATCH=${BREVICAM_TESTS_HANG_WATCH} ${ARG_ENV})
    set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
    file(WRITE ${env_file}
        "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# brevicam_test_timeout(<module> <seconds> <regex>)
# A time limit of its own for the tests of a module whose names match: a test that waits out a long stall
# by design. Set once CTest has read the discovered tests, as their environment is.
function(brevicam_test_timeout module seconds pattern)
    set(target ${module}_tests)
    set(timeout_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_timeout_${seconds}.cmake)
    math(EXPR timeout "${seconds} * ${BREVICAM_TEST_TIME_FACTOR}")
    file(WRITE ${timeout_file}
        "foreach(test IN LISTS ${target}_TESTS)\n"
        "  if(test MATCHES [==[${pattern}]==])\n"
        "    set_tests_properties(\${test} PROPERTIES TIMEOUT ${timeout})\n"
        "  endif()\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${timeout_file})
endfunction()

include(Resources)
