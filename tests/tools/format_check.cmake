# Fails when a source file of the tree is not laid out as .clang-format says, naming each one.
# The layout rules are those of clang-format 14, Debian 12's: another version lays some constructs
# out otherwise, so under it the check is skipped (exit code 77) rather than failed.
#   cmake -DSOURCE_DIR=<repository> -DCLANG_FORMAT=<program> -P format_check.cmake
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE _version)
if(NOT _version MATCHES "version 14\\.")
  message("skipped: ${_version} is not clang-format 14")
  cmake_language(EXIT 77)
endif()
set(_files "")
foreach(_folder src tests bench)
  file(GLOB_RECURSE _found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${_folder}/*.h ${SOURCE_DIR}/${_folder}/*.cpp)
  list(APPEND _files ${_found})
endforeach()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run ${_files}
                WORKING_DIRECTORY ${SOURCE_DIR}
                ERROR_VARIABLE _findings
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "clang-format failed (${_result}): ${_findings}")
endif()
# One warning per place: name each file once.
string(REGEX MATCHALL "[^\n]+: warning: code should be clang-formatted" _places "${_findings}")
set(_faults "")
foreach(_place IN LISTS _places)
  string(REGEX REPLACE ":[0-9]+:[0-9]+: warning: .*" "" _file "${_place}")
  list(APPEND _faults ${_file})
endforeach()
list(REMOVE_DUPLICATES _faults)
if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "not laid out as .clang-format says (clang-format -i FILE mends it):\n  ${_text}")
endif()
