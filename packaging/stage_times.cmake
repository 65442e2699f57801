# Run by cpack once the files to package are staged: every file and folder
# gets the time SOURCE_DATE_EPOCH, so the archive does not carry build times.
file(GLOB_RECURSE staged LIST_DIRECTORIES true
     "${CPACK_TEMPORARY_DIRECTORY}/*")
if(staged)
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack: could not set the staged files' times")
  endif()
endif()
