# SPDX-License-Identifier: MIT
# cmake -DCOMPILER=cc -DFLAGS="-std=c99 ..." -DSOURCE=f.c -DINCLUDE=dir
#       -DMISUSE=n [-DEXPECT=regex] -P expect_compile_error.cmake
# With MISUSE 0 the source must compile without a warning; otherwise the
# compile must fail, and its messages must match EXPECT, so that a failure
# for some other reason (a typo, a missing header) is not taken for the
# refusal the test is about.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(
  COMMAND ${COMPILER} ${flags} -fsyntax-only -Werror -I${INCLUDE} -DMISUSE=${MISUSE} ${SOURCE}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(MISUSE EQUAL 0)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "correct use does not compile:\n${out}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "misuse ${MISUSE} compiled")
elseif(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "misuse ${MISUSE} failed, but not with /${EXPECT}/:\n${out}")
else()
  message(STATUS "refused as expected:\n${out}")
endif()
