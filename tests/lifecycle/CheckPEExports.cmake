# cmake -DOBJDUMP=<objdump> -DLIBRARY=<DLL> -P CheckPEExports.cmake
#
# Fails unless the DLL's export table names exactly the two exported
# functions of the module (by their mangled names: a PE export table holds
# them as the linker saw them).
cmake_policy(SET CMP0007 NEW)
execute_process(
  COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()

# The name pointer table: "[Ordinal/Name Pointer] Table" followed by one
# "\t[   n] name" line per export, up to the next empty line.
string(FIND "${listing}" "[Ordinal/Name Pointer] Table" start)
set(names)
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
list(SORT names)

# ML::Keelson::Initialize() and ML::Keelson::Shutdown().
set(expected "_ZN2ML7Keelson10InitializeEv" "_ZN2ML7Keelson8ShutdownEv")
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()
message(STATUS "exported: ${names}")
