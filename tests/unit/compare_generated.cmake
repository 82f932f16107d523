# Runs the shuffle table generator and requires its output to equal the
# committed tables byte for byte.
#   cmake -DGENERATOR=... -DCOMMITTED=... -DOUTPUT=... -P compare_generated.cmake
execute_process(COMMAND ${GENERATOR} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen_shuffle_tables failed with ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED}
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not the output of gen_shuffle_tables (see ${OUTPUT})")
endif()
