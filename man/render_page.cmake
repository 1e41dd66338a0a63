# Turns one configured scdoc source into a roff page, through a temporary file
# so that a failed run leaves no partial page. Called at build time with
# -DSCDOC= -DINPUT= -DOUTPUT= [-DDATE=seconds since the epoch for the page date].
if(NOT DATE STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${DATE}")
endif()
execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT}.tmp
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "scdoc failed on ${INPUT}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
