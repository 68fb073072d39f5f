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
  /* The path is not well-formed UTF-16 (a lone surrogate), so it names no
   * file on a system with UTF-8 file names. */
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
 * committed. It is created beside `path` (same folder, so the final rename
 * stays on one file system), under a fresh name, with the permissions an
 * ordinary new file gets. Until it is committed nothing at `path` changes;
 * a write that is discarded, or that fails at any point, leaves no trace.
 */
typedef struct ExchangeOutput ExchangeOutput;

/* Creates the file. On success *outOutput is the caller's, to end with
 * exactly one of exchange_commit_output or exchange_discard_output. */
ExchangePathStatus exchange_create_output(const ProjectConverterChar16* path, ExchangeOutput** outOutput);

/* The stream to write to, opened in binary mode; owned by the output. */
FILE* exchange_output_stream(ExchangeOutput* output);

/* Flushes the stream to the disk, closes it and renames the file over
 * `path`, replacing any file there. Frees `output` in every case. 0 on
 * success; on failure the new file is removed and `path` is unchanged. */
int exchange_commit_output(ExchangeOutput* output);

/* Closes and removes the new file, and frees `output`. */
void exchange_discard_output(ExchangeOutput* output);

/* The value of an environment variable as UTF-8 (malloc'ed, NUL-terminated,
 * the caller's to free), or NULL when it is not set. */
char* exchange_getenv_utf8(const char* name);

#endif /* EXCHANGE_PLATFORM_H */
