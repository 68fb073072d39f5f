# keelson_add_plugin(NAME SOURCES src... [EXPORTS symbol...] [OUTPUT_DIR dir])
#
# A converter plug-in: a loadable module that exports xProjectConverterEntry
# (and the EXPORTS given, for test plug-ins) and nothing else, with every
# symbol it needs resolved at link time. Plug-ins land in their own folder
# (default: plugins/ in the build tree), so a host can scan it without
# meeting the host's own libraries.
function(keelson_add_plugin name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES;EXPORTS" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${PROJECT_BINARY_DIR}/plugins)
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                        LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  if(NOT WIN32)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
    set(globals "xProjectConverterEntry;")
    foreach(sym IN LISTS ARG_EXPORTS)
      string(APPEND globals "${sym};")
    endforeach()
    file(WRITE ${script} "{\n  global: ${globals}\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${script})
    if(NOT KEELSON_SANITIZE)
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
  endif()
endfunction()
