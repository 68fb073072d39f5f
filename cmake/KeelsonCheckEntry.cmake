# cmake -DLIBRARY=<plug-in> -DFORMAT=ELF|PE -DNM=<nm> [-DOBJDUMP=<objdump>] -P KeelsonCheckEntry.cmake
#
# Run by keelson_add_plugin() after each link: fails unless the plug-in
# exports xProjectConverterEntry under its C name, which is the only name a
# host looks up. An entry point defined without extern "C" links fine, gets
# its C++ name (_Z22xProjectConverterEntryiPv) and is hidden by the export
# script, so without this check the mistake shows only as a plug-in that no
# host lists. A failed check removes the library, so the next build checks
# again and no host picks up the broken file meanwhile.
cmake_minimum_required(VERSION 3.20)
set(entry xProjectConverterEntry)

# "<address> <type> <name>" lines of nm, names of defined symbols only.
function(keelson_nm_names out)
  execute_process(COMMAND ${NM} ${ARGN} --defined-only ${LIBRARY} OUTPUT_VARIABLE listing ERROR_QUIET
                  RESULT_VARIABLE result)
  set(names)
  if(result EQUAL 0)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/KeelsonPEExports.cmake)

if(FORMAT STREQUAL "PE")
  if(NOT OBJDUMP)
    message(WARNING "no objdump for the target: cannot check that ${LIBRARY} exports ${entry}")
    return()
  endif()
  keelson_pe_exports(exported)
elseif(NM)
  keelson_nm_names(exported -D)
else()
  message(WARNING "no nm for the target: cannot check that ${LIBRARY} exports ${entry}")
  return()
endif()
if(entry IN_LIST exported)
  return()
endif()

# Not exported by its C name: look for it under a C++ name, exported or not
# (the symbol table of an unstripped library still has the hidden ones).
set(symbols ${exported})
if(NM)
  keelson_nm_names(all)
  list(APPEND symbols ${all})
endif()
set(mangled)
foreach(name IN LISTS symbols)
  if(name MATCHES "^_+Z.*${entry}")
    list(APPEND mangled "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES mangled)

file(REMOVE ${LIBRARY})
get_filename_component(file ${LIBRARY} NAME)
if(mangled)
  list(JOIN mangled ", " found)
  message(FATAL_ERROR
    "${file} does not export ${entry}: the entry point has the C++ name ${found}, which no host looks up. "
    "Declare the entry point extern \"C\":\n"
    "  extern \"C\" PROJECT_CONVERTER_EXPORT int32_t ${entry}(int32_t selector, void* record)\n"
    "or define it with PROJECT_CONVERTER_ENTRY(selector, record) from ProjectConverterPlugin.h, which does so.")
endif()
message(FATAL_ERROR
  "${file} does not export ${entry}, so no host finds an entry point in it. Define it with C linkage:\n"
  "  extern \"C\" PROJECT_CONVERTER_EXPORT int32_t ${entry}(int32_t selector, void* record)\n"
  "or with PROJECT_CONVERTER_ENTRY(selector, record) from ProjectConverterPlugin.h.")
