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
# The shipped converters' own settings.
string(APPEND text "[ENVIRONMENT]\n"
       ".TP\n.B KEELSON_CMX3600_RATE\n"
       "The frame rate the CMX 3600 converter opens edit decision lists at (24, 25, 29.97, 50...): an EDL does "
       "not record it. When it is not set, the converter infers the rate from the list's own numbers (29.97 or "
       "59.94 for drop frame, else the lowest of 24, 25 and 30 above its frame numbers), which cannot tell a "
       "23.976 list from a 24 one. Example: KEELSON_CMX3600_RATE=23.976 keelson-host open cut.edl -o cut.otio. "
       "See /usr/share/doc/keelson/cmx3600.md.\n")
file(WRITE ${OUTPUT} "${text}")
