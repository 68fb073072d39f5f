/*
 * ProjectConverterFileNames.h: whether a path names a file of its own on
 * Windows, for hosts and plug-ins that write files a user named.
 *
 * Windows takes some names as something other than what they say:
 * - The device names CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 (also
 *   with the superscript digits 1, 2, 3), CONIN$ and CONOUT$ name devices in
 *   every folder and with any extension: "NUL.kxp" is the null device, and a
 *   save there reports success while nothing is written.
 * - A name ending in dots or spaces loses them: "out.txt." writes "out.txt".
 * A path in the "\\?\" form is taken as written, and a "\\.\" path names a
 * device on purpose; neither is refused. "." and ".." are the folders they
 * always are.
 *
 * Header only: compiles as C11 and as C++17, calls nothing of the system,
 * and answers the same on every platform (call it for paths Windows will
 * open). Thread-safe; keeps no state.
 */

#ifndef PROJECT_CONVERTER_FILE_NAMES_H
#define PROJECT_CONVERTER_FILE_NAMES_H

#include <stddef.h>

#include "ProjectConverterPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ASCII letters in upper case; everything else as it is. */
static inline ProjectConverterChar16 ProjectConverterUpperASCII(ProjectConverterChar16 unit) {
  return (unit >= 'a' && unit <= 'z') ? (ProjectConverterChar16)(unit - 'a' + 'A') : unit;
}

/* Whether the `length` units at `name` are a device name once the part from
 * the first dot on and the spaces before it are dropped. */
static inline int ProjectConverterIsDeviceName(const ProjectConverterChar16* name, size_t length) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  size_t base = 0;
  while (base < length && name[base] != '.') ++base;
  while (base > 0 && name[base - 1] == ' ') --base;
  for (size_t d = 0; d < sizeof kDevices / sizeof kDevices[0]; ++d) {
    size_t i = 0;
    while (i < base && kDevices[d][i] != '\0' &&
           ProjectConverterUpperASCII(name[i]) == (ProjectConverterChar16)kDevices[d][i])
      ++i;
    if (i == base && kDevices[d][i] == '\0') return 1;
  }
  if (base == 4) {
    const ProjectConverterChar16 a = ProjectConverterUpperASCII(name[0]), b = ProjectConverterUpperASCII(name[1]),
                                 c = ProjectConverterUpperASCII(name[2]), digit = name[3];
    const int port = (a == 'C' && b == 'O' && c == 'M') || (a == 'L' && b == 'P' && c == 'T');
    const int number = (digit >= '0' && digit <= '9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
    if (port && number) return 1;
  }
  return 0;
}

/*
 * NULL when every part of `path` (NUL-terminated UTF-16; '\\' and '/'
 * separate its parts) names itself on Windows; otherwise why one does not,
 * in words to follow "cannot write PATH: ": "reserved device name", or that
 * the name ends in a dot or a space.
 */
static inline const char* ProjectConverterWindowsNameProblem(const ProjectConverterChar16* path) {
  size_t at = 0;
  if (path == NULL) return NULL;
  if ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
      (path[2] == '?' || path[2] == '.') && (path[3] == '\\' || path[3] == '/'))
    return NULL;
  /* A drive ("C:") is no name. */
  if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') at = 2;
  for (;;) {
    size_t end = at;
    while (path[end] != 0 && path[end] != '\\' && path[end] != '/') ++end;
    const size_t length = end - at;
    const int dots = (length == 1 && path[at] == '.') || (length == 2 && path[at] == '.' && path[at + 1] == '.');
    if (length > 0 && !dots) {
      if (ProjectConverterIsDeviceName(path + at, length)) return "reserved device name";
      if (path[end - 1] == '.' || path[end - 1] == ' ')
        return "the name ends in a dot or a space, which Windows would drop and so write another file";
    }
    if (path[end] == 0) return NULL;
    at = end + 1;
  }
}

#ifdef __cplusplus
}
#endif

#endif /* PROJECT_CONVERTER_FILE_NAMES_H */
