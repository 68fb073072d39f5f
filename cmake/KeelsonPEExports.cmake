# keelson_pe_exports(OUT): the names in the export table of the DLL named by
# LIBRARY, read with the objdump named by OBJDUMP (for the plug-in build's
# entry-point check and the module's export test).
#
# The table: "[Ordinal/Name Pointer] Table", then one
# "\t[   n] name" line per export up to the next empty line.
function(keelson_pe_exports out)
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
  endif()
  set(names)
  string(FIND "${listing}" "[Ordinal/Name Pointer] Table" start)
  if(NOT start EQUAL -1)
    string(SUBSTRING "${listing}" ${start} -1 table)
    string(REPLACE "\n" ";" lines "${table}")
    list(REMOVE_AT lines 0)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
        break()
      endif()
      list(APPEND names "${CMAKE_MATCH_1}")
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
