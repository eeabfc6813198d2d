# shipped_symbols.cmake -- the shipped library holds no fault-injection switch and exports nothing named fault*.
# Run as: cmake -DLIBRARY=<file> -DNM=<nm> -P shipped_symbols.cmake
if(NOT LIBRARY OR NOT NM)
  message(FATAL_ERROR "LIBRARY and NM must be given")
endif()
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} ${LIBRARY}: ${errors}")
endif()
# Without a symbol table there is nothing to judge by: say so rather than pass.
if(NOT symbols MATCHES "RavloOpen")
  message(FATAL_ERROR "${LIBRARY} has no symbol table to check")
endif()
# The switch's own functions and state; the header's stand-in faultShouldFail
# (always false) may be emitted as a local function in an unoptimised build.
string(REGEX MATCHALL "[^\n]*(faultArm|faultClearAll|faultCalls|faultsInjected|FaultState|::faults)[^\n]*"
       found "${symbols}")
if(found)
  string(REPLACE ";" "\n" found "${found}")
  message(FATAL_ERROR "${LIBRARY} holds the fault-injection switch:\n${found}")
endif()
# Exports: the ELF dynamic symbol table; a DLL exports through its definition
# file only, which the win32 tests check name by name.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE exports ERROR_QUIET RESULT_VARIABLE noDynamic)
if(NOT noDynamic)
  string(REGEX MATCHALL "[^\n]* [A-Za-z] [^\n]*[Ff]ault[^\n]*" exported "${exports}")
  if(exported)
    string(REPLACE ";" "\n" exported "${exported}")
    message(FATAL_ERROR "${LIBRARY} exports:\n${exported}")
  endif()
endif()
message(STATUS "${LIBRARY}: no fault-injection switch, no fault* exports")
