# quillon_gtest(<name> SOURCES <files> LIBS <libs>)
#   A GoogleTest program for core code; runs without a display.
# quillon_qtest(<name> SOURCES <files> LIBS <libs>)
#   A QtTest program for widgets and windows; runs on the offscreen platform.
# Every test runs in the C locale so time texts read HH:MM:SS.
set(QUILLON_TEST_ENV "LC_ALL=C" "LANG=C" "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")

function(quillon_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QUILLON_TEST_ENV}" TIMEOUT 300)
endfunction()

function(quillon_qtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QUILLON_TEST_ENV}" TIMEOUT 300)
endfunction()
