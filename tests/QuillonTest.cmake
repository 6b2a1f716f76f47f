# quillon_gtest(<name> SOURCES <files> LIBS <libs>)
#   A GoogleTest program for core code; runs without a display.
# quillon_qtest(<name> SOURCES <files> LIBS <libs>)
#   A QtTest program for widgets and windows; runs on the offscreen platform.
# Every test runs in the C locale so time texts read HH:MM:SS, with the
# fonts of scripts/deps.sh only, and without the desktop's platform theme or
# style, whatever the machine has installed.
set(QUILLON_TEST_FONT_CACHE ${PROJECT_BINARY_DIR}/tests/fontconfig-cache)
configure_file(${CMAKE_CURRENT_LIST_DIR}/fonts.conf.in ${PROJECT_BINARY_DIR}/tests/fonts.conf @ONLY)
set(QUILLON_TEST_ENV "LC_ALL=C" "LANG=C" "QT_QPA_PLATFORM=offscreen"
    "FONTCONFIG_FILE=${PROJECT_BINARY_DIR}/tests/fonts.conf"
    "QT_QPA_PLATFORMTHEME=" "QT_STYLE_OVERRIDE=" "XDG_CURRENT_DESKTOP=" "DESKTOP_SESSION="
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")

# Every test program compiles with the same flags, so one set of precompiled
# headers (Qt, QtTest, GoogleTest) serves them all.
#
# Qt's test library is taken without the two path macros it defines for
# QFINDTESTDATA (unused here): they differ from folder to folder, and GCC
# refuses precompiled headers made under other values.
add_library(quillon_qttest INTERFACE)
target_link_libraries(quillon_qttest INTERFACE "$<TARGET_LINKER_FILE:Qt6::Test>" Qt6::Widgets)
target_include_directories(quillon_qttest SYSTEM INTERFACE
  $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(quillon_qttest INTERFACE QT_TESTLIB_LIB)
add_library(quillon_test_base INTERFACE)
target_link_libraries(quillon_test_base INTERFACE quillon_gui_base quillon_qttest Qt6::Network GTest::gtest)
add_library(quillon_test_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/testpch.cpp)
target_link_libraries(quillon_test_pch PRIVATE quillon_test_base)
target_precompile_headers(quillon_test_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/testpch.h)

function(quillon_test_target name)
  target_link_libraries(${name} PRIVATE quillon_test_base)
  target_precompile_headers(${name} REUSE_FROM quillon_test_pch)
endfunction()

function(quillon_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  quillon_test_target(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QUILLON_TEST_ENV}" TIMEOUT 300)
endfunction()

function(quillon_qtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  quillon_test_target(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QUILLON_TEST_ENV}" TIMEOUT 300)
endfunction()
