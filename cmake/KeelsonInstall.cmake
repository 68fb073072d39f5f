# What `cmake --install` puts into a prefix, relocatable (every path inside
# is relative to the prefix or to the file that holds it):
#
#   bin/keelson-host                         RPATH $ORIGIN/../<libdir>
#   libexec/keelson/keelson-plugin-scanner   probes plug-ins for the host runtime (bin/ on Windows)
#   <libdir>/libKeelson.so.0[.x.y]           the module (Keelson.dll in bin/ on Windows)
#   <libdir>/librefhost.so.0[.x.y]           the host runtime (librefhost.dll)
#   <libdir>/libkeelson-runtime.so.0[.x.y]   the application API, refhost/Runtime.h (keelson-runtime.dll)
#   <libdir>/keelson/plugins/exchange.so     the example plug-in, in the system plug-in folder
#   include/keelson/...                      the plug-in header, its helper, the application
#                                            interfaces, the host runtime and what they include
#   <libdir>/cmake/Keelson/                  KeelsonConfig.cmake, its version file, the
#                                            targets and keelson_add_plugin() with the
#                                            entry-point check it runs after each link
#   <libdir>/pkgconfig/keelson.pc, keelson-plugin.pc
#   share/doc/keelson/                       copyright, README.md, plugin-guide.md, cmx3600.md, fcp7xml.md
#   share/man/man1/                          keelson-host.1, keelson-validate.1 (not in a cross build)
#
# The test library (refhost_testing) is never installed.
include(CMakePackageConfigHelpers)

set(KEELSON_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/keelson)
set(KEELSON_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Keelson)
set(KEELSON_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/keelson/plugins)

install(TARGETS Keelson refhost keelson_runtime keelson_host_runtime keelson_plugin_sdk
  EXPORT KeelsonTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# keelson-host installs itself, with its manual page and completion
# (tools/keelson-host).
# The plug-in scanner: a program of the host runtime's own, not for users'
# PATH (beside the DLLs on Windows, where the loader finds them).
if(WIN32)
  install(TARGETS keelson-plugin-scanner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  install(TARGETS keelson-plugin-scanner RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/keelson)
endif()

# Headers: one folder, with the same relative layout the tree uses, so each
# header's own includes resolve against -I<prefix>/include/keelson.
install(FILES include/ProjectConverterPlugin.h include/ProjectConverterPluginHelpers.h include/ProjectConverterFileNames.h
        DESTINATION ${KEELSON_INSTALL_INCLUDEDIR})
install(FILES include/Keelson/IProjectConverter.h include/Keelson/IProjectConverterFactory.h
              include/Keelson/IProjectConverterModule.h include/Keelson/Keelson.h
              include/Keelson/IConversionProgress.h include/Keelson/IConvertedDataView.h
              include/Keelson/IProjectConverterSettings.h
        DESTINATION ${KEELSON_INSTALL_INCLUDEDIR}/Keelson)
install(FILES refhost/include/refhost/Runtime.h refhost/include/refhost/Log.h refhost/include/refhost/Host.h
              refhost/include/refhost/PluginState.h refhost/include/refhost/TextConversion.h
        DESTINATION ${KEELSON_INSTALL_INCLUDEDIR}/refhost)
install(FILES host/HostAPI.h DESTINATION ${KEELSON_INSTALL_INCLUDEDIR})
install(FILES host/Quor/Exceptions.h host/Quor/InterfaceRef.h host/Quor/QuorUnknown.h host/Quor/Services.h
        DESTINATION ${KEELSON_INSTALL_INCLUDEDIR}/Quor)
install(FILES host/velmar/utility/Guid.h host/velmar/utility/UTF16String.h
        DESTINATION ${KEELSON_INSTALL_INCLUDEDIR}/velmar/utility)

# Documentation, in share/doc/keelson as Debian has it: the licences of
# everything shipped (Debian's machine-readable copyright format), the
# README, the plug-in guide and the CMX 3600 and FCP XML plug-ins' notes.
set(KEELSON_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/keelson)
install(FILES cmake/copyright README.md DESTINATION ${KEELSON_INSTALL_DOCDIR})
install(FILES examples/plugins/exchange/README.md DESTINATION ${KEELSON_INSTALL_DOCDIR} RENAME plugin-guide.md)
install(FILES plugins/cmx3600/README.md DESTINATION ${KEELSON_INSTALL_DOCDIR} RENAME cmx3600.md)
install(FILES plugins/fcp7xml/README.md DESTINATION ${KEELSON_INSTALL_DOCDIR} RENAME fcp7xml.md)

# The CMake package.
install(EXPORT KeelsonTargets NAMESPACE Keelson:: DESTINATION ${KEELSON_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/KeelsonConfig.cmake.in ${PROJECT_BINARY_DIR}/KeelsonConfig.cmake
                              INSTALL_DESTINATION ${KEELSON_INSTALL_CMAKEDIR}
                              PATH_VARS KEELSON_INSTALL_PLUGINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KeelsonConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KeelsonConfig.cmake ${PROJECT_BINARY_DIR}/KeelsonConfigVersion.cmake
              cmake/KeelsonPlugin.cmake cmake/KeelsonCheckEntry.cmake cmake/KeelsonPEExports.cmake
        DESTINATION ${KEELSON_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH KEELSON_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KEELSON_PC_TO_PREFIX "${KEELSON_PC_TO_PREFIX}")
foreach(pc keelson keelson-plugin)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# Installed programs and the module find the libraries beside them.
if(NOT WIN32)
  file(RELATIVE_PATH keelson_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(keelson-host keelson-validate PROPERTIES INSTALL_RPATH "$ORIGIN/${keelson_bin_to_lib}")
  file(RELATIVE_PATH keelson_libexec_to_lib ${CMAKE_INSTALL_FULL_LIBEXECDIR}/keelson ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(keelson-plugin-scanner PROPERTIES INSTALL_RPATH "$ORIGIN/${keelson_libexec_to_lib}")
  set_target_properties(Keelson keelson_runtime PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

# The Debian package: cpack -G DEB in a build configured for /usr.
set(CPACK_PACKAGE_NAME keelson)
set(CPACK_PACKAGE_VENDOR "Keelson")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host runtime and SDK for project-converter plug-ins")
set(CPACK_PACKAGE_DESCRIPTION
    "Keelson discovers project-converter plug-ins, caches what each can do and drives them safely through opening \
and saving foreign projects. The package holds the module, the host runtime an application embeds it with, \
keelson-host, keelson-validate, the example plug-ins, the plug-in header and the CMake and pkg-config files.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Keelson maintainers <maintainers@keelson.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
