# CPack runs this on its staging directory before it makes the package: the
# programs stripped as Debian strips them (dh_strip), without the symbols,
# the debugging information and the .comment and .note sections.
find_program(volken_strip NAMES strip REQUIRED)
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND ${volken_strip} --remove-section=.comment --remove-section=.note
                          ${program}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed")
  endif()
endforeach()
