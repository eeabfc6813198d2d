# check_support.cmake -- what the tool's check scripts share: running the tool, and comparing what it said.
# Included by identify_check.cmake, tool_check.cmake and images_check.cmake, which CTest calls with
# -DTOOL=<ravlo> -DRUNNER=<emulator or empty> -DDATA=<tests/data>.

# Runs the tool with the given arguments (and standard input from INPUT when
# set); leaves its exit status, standard output and standard error (carriage
# returns dropped) in rc, out and err.  TIMEOUT: seconds before it is
# stopped (rc then says so); TOOL: another copy of the tool.  SLASHES: a walk joins names with the
# system's separator, so backslashes in the output become slashes.
function(run_tool)
  cmake_parse_arguments(ARG "SLASHES" "INPUT;TIMEOUT;TOOL" "ARGS" ${ARGN})
  set(input)
  if(ARG_INPUT)
    set(input INPUT_FILE ${ARG_INPUT})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND input TIMEOUT ${ARG_TIMEOUT})
  endif()
  set(program ${TOOL})
  if(ARG_TOOL)
    set(program ${ARG_TOOL})
  endif()
  execute_process(COMMAND ${RUNNER} ${program} ${ARG_ARGS} ${input}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
  string(REPLACE "\r" "" output "${output}")
  string(REPLACE "\r" "" error "${error}")
  if(ARG_SLASHES)
    string(REPLACE "\\" "/" output "${output}")
  endif()
  set(rc "${status}" PARENT_SCOPE)
  set(out "${output}" PARENT_SCOPE)
  set(err "${error}" PARENT_SCOPE)
endfunction()

function(expect what actual wanted)
  if(NOT "${actual}" STREQUAL "${wanted}")
    message(FATAL_ERROR "${what}:\n--- got ---\n${actual}\n--- wanted ---\n${wanted}\n--- the last run's exit status and standard error ---\n${rc}\n${err}")
  endif()
endfunction()

function(expect_in what text wanted)
  string(FIND "${text}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: no \"${wanted}\" in:\n${text}")
  endif()
endfunction()
