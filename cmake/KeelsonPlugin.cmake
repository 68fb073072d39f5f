# keelson_add_plugin(NAME SOURCES src... [EXPORTS symbol...] [OUTPUT_DIR dir] [INSTALL])
#
# A converter plug-in: a loadable module that exports xProjectConverterEntry
# (and the EXPORTS given, for test plug-ins) and nothing else, with every
# symbol it needs resolved at link time. It includes the plug-in header
# through Keelson::PluginSDK, so the same call works inside Keelson's tree
# and from the installed package (find_package(Keelson)).
#
# OUTPUT_DIR: where the built library lands (default: the folder in
# KEELSON_PLUGIN_OUTPUT_DIR when set, else the target's usual place), so a
# host can scan that folder without meeting other libraries.
# INSTALL: install it into the system plug-in folder of the prefix,
# <libdir>/keelson/plugins, where hosts on the Keelson runtime look.
include_guard(GLOBAL)
include(GNUInstallDirs)

function(keelson_add_plugin name)
  cmake_parse_arguments(ARG "INSTALL" "OUTPUT_DIR" "SOURCES;EXPORTS" ${ARGN})
  if(NOT ARG_OUTPUT_DIR AND KEELSON_PLUGIN_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${KEELSON_PLUGIN_OUTPUT_DIR})
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  if(ARG_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
  target_link_libraries(${name} PRIVATE Keelson::PluginSDK)
  if(NOT WIN32)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
    set(globals "xProjectConverterEntry;")
    foreach(sym IN LISTS ARG_EXPORTS)
      string(APPEND globals "${sym};")
    endforeach()
    file(WRITE ${script} "{\n  global: ${globals}\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${script})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
    if(NOT KEELSON_SANITIZE)
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
  endif()
  if(ARG_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/keelson/plugins)
  endif()
endfunction()
