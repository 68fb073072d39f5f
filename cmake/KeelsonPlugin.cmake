# keelson_add_plugin(NAME [SOURCES] src... [EXPORTS symbol...] [OUTPUT_DIR dir]
#                    [INSTALL [DESTINATION dir]])
#
# A converter plug-in: a loadable module that exports xProjectConverterEntry
# (and the EXPORTS given, for test plug-ins) and nothing else, with every
# symbol it needs resolved at link time. It includes the plug-in header
# through Keelson::PluginSDK, so the same call works inside Keelson's tree
# and from the installed package (find_package(Keelson)). Sources may follow
# the name directly, as with add_library, or after SOURCES.
#
# After each link the build checks that the library exports
# xProjectConverterEntry under its C name, and fails otherwise, naming the
# C++ name it found: an entry point without extern "C" links fine, but no
# host would ever find it.
#
# OUTPUT_DIR: where the built library lands (default: the folder in
# KEELSON_PLUGIN_OUTPUT_DIR when set, else the target's usual place), so a
# host can scan that folder without meeting other libraries.
# INSTALL: install it into <libdir>/keelson/plugins of the installing
# project's own prefix (/usr/local/lib/keelson/plugins by default, which a
# Keelson installed under /usr also searches); DESTINATION names another
# folder (relative ones are taken from the prefix).
# NO_ENTRY_CHECK: leaves out the entry-point check, for Keelson's own
# deliberately broken test plug-ins only.
include_guard(GLOBAL)
include(GNUInstallDirs)

function(keelson_add_plugin name)
  cmake_parse_arguments(ARG "INSTALL;NO_ENTRY_CHECK" "OUTPUT_DIR;DESTINATION" "SOURCES;EXPORTS" ${ARGN})
  list(APPEND ARG_SOURCES ${ARG_UNPARSED_ARGUMENTS})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "keelson_add_plugin(${name}): no sources given")
  endif()
  if(ARG_DESTINATION AND NOT ARG_INSTALL)
    message(FATAL_ERROR "keelson_add_plugin(${name}): DESTINATION goes with INSTALL")
  endif()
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
  if(NOT ARG_NO_ENTRY_CHECK)
    if(WIN32)
      set(format PE)
    else()
      set(format ELF)
    endif()
    add_custom_command(
      TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${name}> -DFORMAT=${format} "-DNM=${CMAKE_NM}"
              "-DOBJDUMP=${CMAKE_OBJDUMP}" -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KeelsonCheckEntry.cmake
      VERBATIM)
  endif()
  if(ARG_INSTALL)
    if(NOT ARG_DESTINATION)
      set(ARG_DESTINATION ${CMAKE_INSTALL_LIBDIR}/keelson/plugins)
    endif()
    install(TARGETS ${name} LIBRARY DESTINATION ${ARG_DESTINATION})
  endif()
endfunction()
