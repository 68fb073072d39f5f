# cmake -DLIBRARIES=<lib;lib...> -DPATHS=<dir;dir...> -P CheckNoBuildPaths.cmake
#
# Fails if any printable string in the given libraries (what `strings` shows)
# names one of the given folders: the source tree and the build tree of the
# machine that built them. __FILE__ in contract reports, assertion texts,
# debug information and run paths must all be relative.
set(found)
foreach(library IN LISTS LIBRARIES)
  if(NOT EXISTS "${library}")
    message(FATAL_ERROR "no such library: ${library}")
  endif()
  foreach(path IN LISTS PATHS)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${path}")
    file(STRINGS "${library}" hits REGEX "${pattern}")
    foreach(hit IN LISTS hits)
      list(APPEND found "${library}: ${hit}")
    endforeach()
  endforeach()
endforeach()
if(found)
  list(LENGTH found count)
  list(SUBLIST found 0 10 first)
  list(JOIN first "\n  " shown)
  message(FATAL_ERROR "${count} strings name a folder of the build machine, for example:\n  ${shown}")
endif()
message(STATUS "no build-machine path in: ${LIBRARIES}")
