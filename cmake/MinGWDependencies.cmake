# Third-party parts of the Windows cross build. Debian ships them for the
# build machine only: Boost as headers under /usr/include and GoogleTest as
# sources under /usr/src/googletest. The build machine's /usr/include must
# never be on the MinGW include path (its C library headers would shadow
# the target's), so the header-only libraries are reached through a folder
# in the build tree that holds nothing but links to them.

set(KEELSON_MINGW_HEADERS ${PROJECT_BINARY_DIR}/mingw-headers)
file(MAKE_DIRECTORY ${KEELSON_MINGW_HEADERS})
foreach(dir boost)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing; run scripts/setup-deps --mingw")
  endif()
  if(NOT IS_SYMLINK ${KEELSON_MINGW_HEADERS}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${KEELSON_MINGW_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(keelson_mingw_boost INTERFACE)
target_include_directories(keelson_mingw_boost SYSTEM INTERFACE ${KEELSON_MINGW_HEADERS})
add_library(Boost::headers ALIAS keelson_mingw_boost)

if(KEELSON_BUILD_TESTS)
  set(KEELSON_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for the target")
  if(NOT EXISTS ${KEELSON_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "${KEELSON_GOOGLETEST_SOURCE} has no GoogleTest sources; run scripts/setup-deps --mingw")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # GoogleTest is built with its own warning settings, not ours.
  get_directory_property(keelson_saved_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${KEELSON_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${keelson_saved_options}")
  foreach(lib gtest gtest_main gmock gmock_main)
    add_library(GTest::${lib} ALIAS ${lib})
  endforeach()
endif()
