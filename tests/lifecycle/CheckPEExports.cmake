# cmake -DOBJDUMP=<objdump> -DLIBRARY=<DLL> -P CheckPEExports.cmake
#
# Fails unless the DLL's export table names exactly the two exported
# functions of the module (by their mangled names: a PE export table holds
# them as the linker saw them).
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/KeelsonPEExports.cmake)
keelson_pe_exports(names)
list(SORT names)

# ML::Keelson::Initialize() and ML::Keelson::Shutdown().
set(expected "_ZN2ML7Keelson10InitializeEv" "_ZN2ML7Keelson8ShutdownEv")
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()
message(STATUS "exported: ${names}")
