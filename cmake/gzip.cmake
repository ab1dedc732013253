# cmake -DGZIP=... -DIN=... -DOUT=... -P gzip.cmake: compresses IN into OUT
# the way Debian asks, at the highest level and with no name or time stamp,
# so that the same file always gives the same bytes.
execute_process(COMMAND "${GZIP}" -9 -n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip ${IN} failed: ${status}")
endif()
