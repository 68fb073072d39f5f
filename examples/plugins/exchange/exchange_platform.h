/*
 * exchange_platform.h: the little the plug-in needs from the operating
 * system, behind one interface: files named by the host's UTF-16 paths, a
 * file replaced atomically, and an environment variable as UTF-8.
 * exchange_platform.c holds the only platform-specific code of the plug-in.
 *
 * Every function is safe to call from several threads at once; none keeps
 * state between calls.
 */

#ifndef EXCHANGE_PLATFORM_H
#define EXCHANGE_PLATFORM_H

#include <stddef.h>
#include <stdio.h>

#include "ProjectConverterPlugin.h"

/* Result of the path-taking functions. */
typedef enum ExchangePathStatus {
  kExchangePathOK = 0,
  /* The path names no file of its own: on POSIX a lone surrogate other
   * than U+DC80 to U+DCFF (which stand for the bytes 0x80 to 0xFF of a name
   * that is not valid UTF-8), or escaped bytes that would spell another
   * name. */
  kExchangePathInvalid = 1,
  /* The system refused: no such file, no permission, out of memory... */
  kExchangePathFailed = 2
} ExchangePathStatus;

/* Opens an existing file for reading in binary mode: the bytes as they are,
 * with no line-ending or Ctrl-Z translation on any platform. On success
 * *outFile is the stream, the caller's to fclose. */
ExchangePathStatus exchange_open_for_reading(const ProjectConverterChar16* path, FILE** outFile);

/*
 * A file being written that takes the place of `path` only when it is
 * committed. Until then nothing at `path` changes; a write that is
 * discarded, or that fails at any point, leaves no trace.
 *
 * A regular file (a symlink is followed to the file it names) is replaced
 * by a new file created beside it (same folder, so the final rename stays
 * on one file system) under a fresh name; the new file takes the old one's
 * mode, and its owner and group where the process may, or the permissions
 * an ordinary new file gets. A hard link is split by the replace. A target
 * that is not a regular file (a device, a FIFO), and on POSIX any path
 * under /dev/ or /proc/self/fd/, is written directly on commit, from a
 * scratch file the package was built in.
 */
typedef struct ExchangeOutput ExchangeOutput;

/* Creates the file. On success *outOutput is the caller's, to end with
 * exactly one of exchange_commit_output or exchange_discard_output. */
ExchangePathStatus exchange_create_output(const ProjectConverterChar16* path, ExchangeOutput** outOutput);

/* The stream to write to, opened in binary mode; owned by the output. */
FILE* exchange_output_stream(ExchangeOutput* output);

/* Flushes the stream to the disk, closes it and renames the file over
 * `path`, replacing any file there (or, for a target written directly,
 * copies the bytes there). Frees `output` in every case. 0 on success; on
 * failure the new file is removed and a replaced `path` is unchanged. */
int exchange_commit_output(ExchangeOutput* output);

/* Closes and removes the new file, and frees `output`. */
void exchange_discard_output(ExchangeOutput* output);

/* The value of an environment variable as UTF-8 (malloc'ed, NUL-terminated,
 * the caller's to free), or NULL when it is not set. */
char* exchange_getenv_utf8(const char* name);

#endif /* EXCHANGE_PLATFORM_H */
