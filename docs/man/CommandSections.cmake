# Writes OUTPUT, a help2man include file with zeltool's commands: the --help of each command of
# ZELTOOL as a subsection of COMMANDS, kept as it is printed. Run with cmake -P.
set(text "[COMMANDS]\n")
foreach(command info fit report import fit-csv plan plot call)
  execute_process(COMMAND ${ZELTOOL} ${command} --help
                  OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "zeltool ${command} --help failed: ${result}")
  endif()
  # roff: a backslash is written \e, a line that starts with a dot or a quote is protected.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"zeltool ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(READ ${SEE_ALSO} see_also)
file(WRITE ${OUTPUT} "${text}${see_also}")
