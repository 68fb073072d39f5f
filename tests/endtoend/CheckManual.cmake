# The manual page made at build time holds the commands, their options,
# the exit codes and the environment, and what list says when it finds
# nothing.
file(READ ${MANUAL} text)
foreach(needle ".SH COMMANDS" ".SS which" "priority-limit" "Exit codes" "KEELSON_PLUGIN_PATH" ".SS inspect"
               "no converter plug-ins in: FOLDERS")
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${MANUAL} lacks ${needle}")
  endif()
endforeach()
