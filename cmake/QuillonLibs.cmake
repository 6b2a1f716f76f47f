# quillon_library(<name> SOURCES <files> [DEPS <libs>])
# A static library of one folder. qcore_* libraries link Qt Core, Network and
# SerialPort only; qgui_* ones add Qt Widgets. A listed source that does not
# exist is an error: a typo must not quietly drop a file from the build.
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
  # Program code says which texts are Latin-1 and which UTF-8.
  target_compile_definitions(${name} PRIVATE QT_NO_CAST_FROM_ASCII)
endfunction()
