# Third-party parts of the Windows cross build. Debian ships them for the
# build machine only: Boost and CLI11 as headers under /usr/include and
# GoogleTest as sources under /usr/src/googletest. The build machine's
# /usr/include must never be on the MinGW include path (its C library
# headers would shadow the target's), so the header-only libraries are
# reached through a folder in the build tree that holds nothing but links
# to them. That folder is also a find root, so find_path finds them there.

set(KEELSON_MINGW_ROOT ${PROJECT_BINARY_DIR}/mingw-headers)
set(KEELSON_MINGW_HEADERS ${KEELSON_MINGW_ROOT}/include)
file(MAKE_DIRECTORY ${KEELSON_MINGW_HEADERS})
list(APPEND CMAKE_FIND_ROOT_PATH ${KEELSON_MINGW_ROOT})
foreach(dir boost CLI nlohmann)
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
  # Test programs are listed when ctest starts, not while building: the
  # build then needs no Wine session.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
