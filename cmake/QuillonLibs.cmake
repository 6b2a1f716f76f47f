# quillon_library(<name> SOURCES <files> [DEPS <libs>])
# A static library of one folder. qcore_* libraries link Qt Core, Network and
# SerialPort only; qgui_* ones add Qt Widgets. A listed source that does not
# exist is an error: a typo must not quietly drop a file from the build.
#
# Headers are reached as "core/<folder>/x.h" through a folder of links made
# for each library, holding its own folders only; a library sees those of
# the libraries it links and no others. So an include of a layer above, or
# of one not linked, fails to build.
function(quillon_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  foreach(f IN LISTS Q_SOURCES)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      message(FATAL_ERROR "${name}: listed source ${f} does not exist")
    endif()
  endforeach()
  if(name MATCHES "^qcore_")
    set(_base quillon_core_base)
  elseif(name MATCHES "^qgui_")
    set(_base quillon_gui_base)
  else()
    message(FATAL_ERROR "${name}: a library is qcore_* or qgui_*")
  endif()
  add_library(${name} STATIC ${Q_SOURCES})
  target_link_libraries(${name} PUBLIC ${_base} ${Q_DEPS})
  file(RELATIVE_PATH _top ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(_inc ${PROJECT_BINARY_DIR}/layers/${name})
  set(_folders "")
  foreach(f IN LISTS Q_SOURCES)
    string(REGEX REPLACE "/.*" "" _folder "${f}")
    list(APPEND _folders ${_folder})
  endforeach()
  list(REMOVE_DUPLICATES _folders)
  file(MAKE_DIRECTORY ${_inc}/${_top})
  foreach(_folder IN LISTS _folders)
    if(NOT EXISTS ${_inc}/${_top}/${_folder})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${_folder} ${_inc}/${_top}/${_folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${name} PUBLIC ${_inc})
  # Program code says which texts are Latin-1 and which UTF-8.
  target_compile_definitions(${name} PRIVATE QT_NO_CAST_FROM_ASCII)
endfunction()
