# Fails when a folder of src/core/sync includes a folder it must not reach: each folder
# includes only the folders below it, so that the sync code has no cycle between folders.
#   cmake -DSOURCE_DIR=<src> -P sync_folder_order.cmake
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/include_walk.cmake)
set(_reaches_payloads payloads)
set(_reaches_state state payloads)
set(_reaches_payload_text payload_text payloads)
set(_reaches_payload_merge payload_merge payloads state payload_text)
set(_reaches_payload_export payload_export payloads)
set(_reaches_providers providers)
set(_reaches_signin signin providers)
set(_reaches_engine engine payloads state payload_text payload_merge payload_export providers signin)

macro(judge_sync_include)
  if(_path MATCHES "^core/sync/([^/]+)/")
    set(_reached ${CMAKE_MATCH_1})
    if(NOT _reached IN_LIST _reaches_${_folder})
      list(APPEND _faults "${_shown} includes core/sync/${_reached}/, which is not below core/sync/${_folder}/")
    endif()
  endif()
endmacro()
set(_faults "")
marivelt_walk_includes(${SOURCE_DIR}/core/sync ${SOURCE_DIR} judge_sync_include)
