# Fails when a file of src/ includes a layer it must not reach, or includes by a relative path
# (which would pass the folders of links that keep each layer to its own and those below it).
# Each finding names the file, the include, and the layers it crosses.
#   cmake -DSOURCE_DIR=<repository> -P layer_order.cmake
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/include_walk.cmake)
# What each folder of src/ may include, from the layer libraries' links (src/CMakeLists.txt).
set(_library_utils marivelt_base)
set(_library_base marivelt_base)
set(_library_terminal marivelt_terminal)
set(_library_protocols marivelt_protocols)
set(_library_core marivelt_core)
set(_library_ui marivelt_ui)
set(_library_app marivelt_app)
set(_reaches_utils utils)
set(_reaches_base base utils)
set(_reaches_terminal terminal base utils)
set(_reaches_protocols protocols base utils)
set(_reaches_core core protocols base utils)
set(_reaches_ui ui core protocols terminal base utils)
set(_reaches_app app ui core protocols terminal base utils)

set(_src ${SOURCE_DIR}/src)
# Headers the build generates from cmake/*.h.in, seen by every layer.
file(GLOB _templates RELATIVE ${SOURCE_DIR}/cmake ${SOURCE_DIR}/cmake/*.h.in)
set(_generated "")
foreach(_template IN LISTS _templates)
  string(REGEX REPLACE "\\.in$" "" _header ${_template})
  list(APPEND _generated ${_header})
endforeach()

macro(judge_layer_include)
  if(NOT _path IN_LIST _generated)
    string(REGEX MATCH "^[a-z_]+/" _top "${_path}")
    string(REGEX REPLACE "/$" "" _top "${_top}")
    if(NOT _top OR NOT DEFINED _reaches_${_top})
      list(APPEND _faults "${_shown} includes \"${_path}\" by a relative path: name it from src/, as \"${_folder}/...\"")
    elseif(NOT _top IN_LIST _reaches_${_folder})
      list(JOIN _reaches_${_folder} ", " _allowed)
      list(APPEND _faults
           "${_shown} includes \"${_path}\": ${_folder}/ (${_library_${_folder}}) does not link ${_top}/ (${_library_${_top}}), so it may include only ${_allowed}")
    endif()
  endif()
endmacro()
set(_faults "")
marivelt_walk_includes(${_src} ${SOURCE_DIR} judge_layer_include)
