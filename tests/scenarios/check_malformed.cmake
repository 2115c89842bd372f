# Runs the host on a malformed scenario: it must refuse the file with status 2, run nothing,
# and say where and what the problem is (the text of ERROR_FILE, one line).
file(READ ${ERROR_FILE} expected)
string(STRIP "${expected}" expected)
execute_process(
  COMMAND ${EMULATOR} ${HOST} --module ${MODULE} ${SCENARIO}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
set(all "${out}${err}")
if(NOT status EQUAL 2)
  message(FATAL_ERROR "expected exit status 2, got ${status}\n${all}")
endif()
string(FIND "${all}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "expected the message\n  ${expected}\ngot\n${all}")
endif()
if(NOT "${out}" STREQUAL "")
  message(FATAL_ERROR "a refused scenario must print no timeline, got\n${out}")
endif()
message(STATUS "refused as expected: ${err}")
