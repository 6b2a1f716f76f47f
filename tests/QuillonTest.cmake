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
# Tests stand outside the layers: they reach any header from the top.
add_library(quillon_test_base INTERFACE)
target_include_directories(quillon_test_base INTERFACE ${PROJECT_SOURCE_DIR})
# The tests' own code is compiled at -O1 (the program's libraries keep the
# build type's flags): GoogleTest and QtTest macros cost far more to optimise
# at -O2, most of all under the sanitizers, which -O1 serves well.
set(QUILLON_TEST_OPTIMIZE -O1)
target_compile_options(quillon_test_base INTERFACE ${QUILLON_TEST_OPTIMIZE})
target_link_libraries(quillon_test_base INTERFACE quillon_gui_base quillon_qttest Qt6::Network GTest::gtest)
add_library(quillon_test_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/testpch.cpp)
target_link_libraries(quillon_test_pch PRIVATE quillon_test_base)
target_precompile_headers(quillon_test_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/testpch.h)
set_target_properties(quillon_test_pch PROPERTIES AUTOMOC OFF)

# Sources many test programs list are compiled once, in the test-support
# library (tests/CMakeLists.txt) or the one-object entry point below: a
# program that lists one of them links the shared build of it instead.
set(QUILLON_TEST_SHARED_SOURCES testmain_qcore.cpp quillonprocess.cpp quillonprocess.h)

# main() for GoogleTest programs that need an event loop. An object library,
# so that its main() wins over GoogleTest's own, whatever the link order.
add_library(quillon_testmain_qcore OBJECT ${CMAKE_CURRENT_LIST_DIR}/testmain_qcore.cpp)
target_link_libraries(quillon_testmain_qcore PRIVATE quillon_core_base GTest::gtest)
target_compile_options(quillon_testmain_qcore PRIVATE ${QUILLON_TEST_OPTIMIZE})
set_target_properties(quillon_testmain_qcore PROPERTIES AUTOMOC OFF)

# Replaces the shared sources in a program's list by the libraries that hold them.
function(quillon_test_sources out_sources out_libs)
  set(_src "")
  set(_libs "")
  foreach(f IN LISTS ARGN)
    get_filename_component(_leaf "${f}" NAME)
    if(_leaf STREQUAL "testmain_qcore.cpp")
      list(APPEND _libs quillon_testmain_qcore)
    elseif(_leaf IN_LIST QUILLON_TEST_SHARED_SOURCES)
      list(APPEND _libs testutil)
    else()
      list(APPEND _src "${f}")
    endif()
  endforeach()
  set(${out_sources} "${_src}" PARENT_SCOPE)
  list(REMOVE_DUPLICATES _libs)
  set(${out_libs} "${_libs}" PARENT_SCOPE)
endfunction()

function(quillon_test_target name)
  target_link_libraries(${name} PRIVATE quillon_test_base)
  target_precompile_headers(${name} REUSE_FROM quillon_test_pch)
  # The code moc writes for a program is small or empty (most test classes
  # are moc'ed inside their own .cpp): loading the big header costs more
  # than it saves.
  get_target_property(_bin ${name} BINARY_DIR)
  set_source_files_properties("${_bin}/${name}_autogen/mocs_compilation.cpp"
    TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  if(QUILLON_CCACHE_PCH_FLAGS)
    target_compile_options(${name} PRIVATE ${QUILLON_CCACHE_PCH_FLAGS})
  endif()
endfunction()

function(quillon_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  quillon_test_sources(_src _shared ${T_SOURCES})
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${_shared} GTest::gtest GTest::gtest_main ${T_LIBS})
  quillon_test_target(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QUILLON_TEST_ENV}" TIMEOUT 300)
endfunction()

function(quillon_qtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  quillon_test_sources(_src _shared ${T_SOURCES})
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${_shared} ${T_LIBS})
  quillon_test_target(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QUILLON_TEST_ENV}" TIMEOUT 300)
endfunction()
