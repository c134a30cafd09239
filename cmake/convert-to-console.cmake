# Post-link step of the Windows console programs: mark the freshly linked
# windowed executable as a console program with the build machine's Varnox.
if(NOT EXISTS "${VARNOX}")
  message(FATAL_ERROR "Varnox for the build machine not found at ${VARNOX}: build the native preset first")
endif()
execute_process(COMMAND "${VARNOX}" "${EXE}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Varnox could not convert ${EXE}: ${out}${err}")
endif()
message(STATUS "${out}")
