# SPDX-License-Identifier: MIT
# Runs a program that must be stopped by an assertion and checks its message.
# -DPROGRAM=... -DARGS=... [-DEMULATOR=...] -DEXPECT=regex;regex...
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS}
                RESULT_VARIABLE iResult OUTPUT_VARIABLE sOut ERROR_VARIABLE sErr)
message(STATUS "exit: ${iResult}\nstdout: ${sOut}\nstderr: ${sErr}")
if(iResult EQUAL 0)
  message(FATAL_ERROR "the program was not stopped")
endif()
foreach(sRegex IN LISTS EXPECT)
  if(NOT sErr MATCHES "${sRegex}")
    message(FATAL_ERROR "standard error does not match ${sRegex}")
  endif()
endforeach()
