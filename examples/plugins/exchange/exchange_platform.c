/*
 * exchange_platform.c: files by UTF-16 path, the atomic replace and the
 * environment, for POSIX systems (UTF-8 file names) and for Windows (UTF-16
 * file names, the _w functions of the C runtime).
 */

#if !defined(_WIN32)
/* fsync, fileno, getpid, open and O_CLOEXEC, in strict C11 builds too. */
#define _POSIX_C_SOURCE 200809L
#endif

#include "exchange_platform.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <wchar.h>
#include <windows.h>
_Static_assert(sizeof(wchar_t) == sizeof(ProjectConverterChar16), "Windows file names are UTF-16");
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

enum {
  /* How many fresh names exchange_create_output tries before it gives up. */
  kTempNameAttempts = 100,
  /* Room for the temporary suffix: a dot, a pid, a hyphen, an attempt
   * number, ".tmp" and the NUL. */
  kTempSuffixSize = 40
};

struct ExchangeOutput {
  FILE* stream;
#if defined(_WIN32)
  wchar_t* tempPath;
  wchar_t* finalPath;
#else
  char* tempPath;
  char* finalPath;
#endif
};

/* The suffix that makes a temporary name beside the final one; the process
 * id keeps two processes apart, the attempt number two threads. */
static void format_temp_suffix(char* out, size_t size, unsigned attempt) {
#if defined(_WIN32)
  long pid = (long)_getpid();
#else
  long pid = (long)getpid();
#endif
  snprintf(out, size, ".%ld-%u.tmp", pid, attempt);
}

static void free_output(ExchangeOutput* output) {
  free(output->tempPath);
  free(output->finalPath);
  free(output);
}

/*
 * NUL-terminated UTF-16 to NUL-terminated UTF-8. Surrogate pairs become one
 * 4-byte sequence; a lone surrogate has no UTF-8 form and is refused.
 */
static ExchangePathStatus utf16_to_utf8(const uint16_t* text, char** outUtf8) {
  size_t units = 0;
  while (text[units] != 0) ++units;
  /* At most 3 bytes per unit: a pair of units makes 4. */
  if (units > (SIZE_MAX - 1) / 3) return kExchangePathFailed;
  unsigned char* utf8 = (unsigned char*)malloc(units * 3 + 1);
  if (utf8 == NULL) return kExchangePathFailed;
  size_t n = 0;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800u && c <= 0xDBFFu && text[i + 1] >= 0xDC00u && text[i + 1] <= 0xDFFFu) {
      c = 0x10000u + ((c - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800u && c <= 0xDFFFu) {
      free(utf8);
      return kExchangePathInvalid;
    }
    if (c < 0x80u) {
      utf8[n++] = (unsigned char)c;
    } else if (c < 0x800u) {
      utf8[n++] = (unsigned char)(0xC0u | (c >> 6));
      utf8[n++] = (unsigned char)(0x80u | (c & 0x3Fu));
    } else if (c < 0x10000u) {
      utf8[n++] = (unsigned char)(0xE0u | (c >> 12));
      utf8[n++] = (unsigned char)(0x80u | ((c >> 6) & 0x3Fu));
      utf8[n++] = (unsigned char)(0x80u | (c & 0x3Fu));
    } else {
      utf8[n++] = (unsigned char)(0xF0u | (c >> 18));
      utf8[n++] = (unsigned char)(0x80u | ((c >> 12) & 0x3Fu));
      utf8[n++] = (unsigned char)(0x80u | ((c >> 6) & 0x3Fu));
      utf8[n++] = (unsigned char)(0x80u | (c & 0x3Fu));
    }
  }
  utf8[n] = '\0';
  *outUtf8 = (char*)utf8;
  return kExchangePathOK;
}

#if defined(_WIN32)

ExchangePathStatus exchange_open_for_reading(const ProjectConverterChar16* path, FILE** outFile) {
  *outFile = _wfopen((const wchar_t*)path, L"rb");
  return *outFile != NULL ? kExchangePathOK : kExchangePathFailed;
}

ExchangePathStatus exchange_create_output(const ProjectConverterChar16* path, ExchangeOutput** outOutput) {
  *outOutput = NULL;
  size_t length = wcslen((const wchar_t*)path);
  ExchangeOutput* output = (ExchangeOutput*)calloc(1, sizeof *output);
  if (output == NULL) return kExchangePathFailed;
  output->finalPath = (wchar_t*)malloc((length + 1) * sizeof(wchar_t));
  output->tempPath = (wchar_t*)malloc((length + kTempSuffixSize) * sizeof(wchar_t));
  if (output->finalPath == NULL || output->tempPath == NULL) {
    free_output(output);
    return kExchangePathFailed;
  }
  memcpy(output->finalPath, path, (length + 1) * sizeof(wchar_t));
  for (unsigned attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char suffix[kTempSuffixSize];
    format_temp_suffix(suffix, sizeof suffix, attempt);
    memcpy(output->tempPath, path, length * sizeof(wchar_t));
    size_t i = 0;
    for (; suffix[i] != '\0'; ++i) output->tempPath[length + i] = (wchar_t)suffix[i];
    output->tempPath[length + i] = L'\0';
    /* _O_EXCL: never open a file someone else is writing. */
    int fd = _wopen(output->tempPath, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      output->stream = _fdopen(fd, "wb");
      if (output->stream == NULL) {
        _close(fd);
        _wremove(output->tempPath);
        break;
      }
      *outOutput = output;
      return kExchangePathOK;
    }
    if (errno != EEXIST) break;
  }
  free_output(output);
  return kExchangePathFailed;
}

int exchange_commit_output(ExchangeOutput* output) {
  int ok = fflush(output->stream) == 0 && _commit(_fileno(output->stream)) == 0;
  if (fclose(output->stream) != 0) ok = 0;
  /* Unlike rename, MoveFileExW replaces an existing file. */
  if (ok && !MoveFileExW(output->tempPath, output->finalPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = 0;
  }
  if (!ok) _wremove(output->tempPath);
  free_output(output);
  return ok ? 0 : -1;
}

void exchange_discard_output(ExchangeOutput* output) {
  fclose(output->stream);
  _wremove(output->tempPath);
  free_output(output);
}

char* exchange_getenv_utf8(const char* name) {
  /* The narrow getenv gives the ANSI code page's text on Windows; the wide
   * one gives every character. Names here are short and ASCII. */
  wchar_t wideName[64];
  size_t i = 0;
  for (; name[i] != '\0' && i + 1 < sizeof wideName / sizeof wideName[0]; ++i) wideName[i] = (wchar_t)name[i];
  wideName[i] = L'\0';
  const wchar_t* value = _wgetenv(wideName);
  char* utf8 = NULL;
  if (value == NULL || utf16_to_utf8((const uint16_t*)value, &utf8) != kExchangePathOK) return NULL;
  return utf8;
}

#else /* POSIX */

ExchangePathStatus exchange_open_for_reading(const ProjectConverterChar16* path, FILE** outFile) {
  *outFile = NULL;
  char* utf8 = NULL;
  ExchangePathStatus status = utf16_to_utf8(path, &utf8);
  if (status != kExchangePathOK) return status;
  *outFile = fopen(utf8, "rb");
  free(utf8);
  return *outFile != NULL ? kExchangePathOK : kExchangePathFailed;
}

ExchangePathStatus exchange_create_output(const ProjectConverterChar16* path, ExchangeOutput** outOutput) {
  *outOutput = NULL;
  ExchangeOutput* output = (ExchangeOutput*)calloc(1, sizeof *output);
  if (output == NULL) return kExchangePathFailed;
  ExchangePathStatus status = utf16_to_utf8(path, &output->finalPath);
  if (status != kExchangePathOK) {
    free_output(output);
    return status;
  }
  size_t length = strlen(output->finalPath);
  output->tempPath = (char*)malloc(length + kTempSuffixSize);
  if (output->tempPath == NULL) {
    free_output(output);
    return kExchangePathFailed;
  }
  for (unsigned attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char suffix[kTempSuffixSize];
    format_temp_suffix(suffix, sizeof suffix, attempt);
    memcpy(output->tempPath, output->finalPath, length);
    memcpy(output->tempPath + length, suffix, strlen(suffix) + 1);
    /* O_EXCL: never open a file someone else is writing. Mode 0666 under the
     * umask, as for any new file (mkstemp would give 0600). O_CLOEXEC: a
     * host that starts processes must not hand them this file. */
    int fd = open(output->tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      output->stream = fdopen(fd, "wb");
      if (output->stream == NULL) {
        close(fd);
        unlink(output->tempPath);
        break;
      }
      *outOutput = output;
      return kExchangePathOK;
    }
    if (errno != EEXIST) break;
  }
  free_output(output);
  return kExchangePathFailed;
}

int exchange_commit_output(ExchangeOutput* output) {
  /* The bytes reach the disk before the name does, so a crash of the system
   * leaves either the old file or the whole new one. */
  int ok = fflush(output->stream) == 0 && fsync(fileno(output->stream)) == 0;
  if (fclose(output->stream) != 0) ok = 0;
  if (ok && rename(output->tempPath, output->finalPath) != 0) ok = 0;
  if (!ok) unlink(output->tempPath);
  free_output(output);
  return ok ? 0 : -1;
}

void exchange_discard_output(ExchangeOutput* output) {
  fclose(output->stream);
  unlink(output->tempPath);
  free_output(output);
}

char* exchange_getenv_utf8(const char* name) {
  /* getenv's storage belongs to the C library and may change with the
   * environment: copy at once. */
  const char* value = getenv(name);
  if (value == NULL) return NULL;
  size_t size = strlen(value) + 1;
  char* copy = (char*)malloc(size);
  if (copy != NULL) memcpy(copy, value, size);
  return copy;
}

#endif

FILE* exchange_output_stream(ExchangeOutput* output) { return output->stream; }
