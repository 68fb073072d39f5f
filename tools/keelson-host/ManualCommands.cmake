# Writes the COMMANDS section of the manual page: each command's own help,
# as keelson-host prints it, for help2man's --include.
#   cmake -DHOST=<keelson-host> -DOUTPUT=<file> -P ManualCommands.cmake
set(text "[COMMANDS]\n")
foreach(command list filters open save which inspect)
  execute_process(COMMAND ${HOST} help ${command} OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "keelson-host help ${command} failed")
  endif()
  string(REPLACE "\\" "\\e" help "${help}")
  string(APPEND text ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
