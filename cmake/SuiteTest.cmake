# suite_add_gtest(NAME name SOURCES a_test.cpp ... LIBS lib ... [TIMEOUT seconds])
# Builds one GoogleTest program and registers it with CTest. Every test runs on Qt's offscreen
# platform through cmake/run_test.py: in a private folder of its own (runtime folder, temporary
# files, home, working folder) that is removed afterwards, with every process it left running ended.
# So tests need no display, leave the user's folders alone and leave nothing behind.
# Without SUITE_TESTS the target is only declared (never built), so what the folders say of
# their tests still holds.
function(suite_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT SUITE_TESTS)
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE suite_flags GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  if(NOT T_TIMEOUT)
    # A guard against hangs only: under a loaded machine a whole test program may take minutes.
    set(T_TIMEOUT 900)
  endif()
  add_test(NAME ${T_NAME}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/run_test.py --name ${T_NAME}
                   --timeout ${T_TIMEOUT} -- $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SUITE_SOURCE_DIR=${CMAKE_SOURCE_DIR};SUITE_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
