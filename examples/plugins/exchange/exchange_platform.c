/*
 * exchange_platform.c: files by UTF-16 path, the output rules and the
 * environment, for POSIX systems (file names are bytes) and for Windows
 * (UTF-16 file names, the _w functions of the C runtime).
 *
 * Paths. On POSIX the host hands over a file name that is not valid UTF-8
 * with each stray byte as a lone surrogate U+DC80 to U+DCFF; each goes back
 * to its byte here, so the plug-in opens the very file the user named. A
 * path that stands for no file name (any other lone surrogate, or escaped
 * bytes that together spell valid UTF-8 and so would name another file) is
 * refused, never approximated.
 *
 * Output. Copy these rules into your own plug-in:
 * - A regular file is replaced atomically: a new file beside it, flushed to
 *   the disk, renamed over it. It keeps the old file's mode, and its owner
 *   and group where the process may set them. Hard links are split (the
 *   other names keep the old contents), as editors do.
 * - A symlink is followed, and the file it names is replaced.
 * - A target that exists and is not a regular file (device, FIFO, socket),
 *   and any path under /dev/ or /proc/self/fd/, is written directly. The
 *   package is built in a scratch file first (it is written with a seek,
 *   which a FIFO cannot do) and copied over only when complete, so a failed
 *   save writes nothing there either. /dev/stdout, /dev/stderr, /dev/fd/N
 *   and /proc/self/fd/N go through the descriptor they name.
 */

#if !defined(_WIN32)
/* fsync, fileno, getpid, open, O_CLOEXEC, lstat, readlink, fchown, in
 * strict C11 builds too. */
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
  /* 1: the stream is a scratch file, copied to finalPath on commit; 0: the
   * stream writes tempPath, renamed over finalPath on commit. */
  int direct;
#if defined(_WIN32)
  wchar_t* tempPath;
  wchar_t* finalPath;
#else
  char* tempPath;
  char* finalPath;
  /* The file replaced, whose mode, owner and group the new one takes. */
  int replacesExisting;
  struct stat existing;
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

#if defined(_WIN32)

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
  /* A device or a pipe is written directly, from a scratch file (deleted
   * when closed) once the package is complete. */
  struct _stat64 existing;
  if (_wstat64(output->finalPath, &existing) == 0 && (existing.st_mode & _S_IFMT) != _S_IFREG) {
    if ((existing.st_mode & _S_IFMT) == _S_IFDIR) {
      free_output(output);
      return kExchangePathFailed;
    }
    output->direct = 1;
    wchar_t folder[MAX_PATH + 1];
    DWORD folderLength = GetTempPathW(MAX_PATH + 1, folder);
    if (folderLength == 0 || folderLength > MAX_PATH) {
      free_output(output);
      return kExchangePathFailed;
    }
    for (unsigned attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      wchar_t scratch[MAX_PATH + 64];
      _snwprintf(scratch, sizeof scratch / sizeof scratch[0], L"%lskxp-%ld-%u.tmp", folder, (long)_getpid(), attempt);
      scratch[sizeof scratch / sizeof scratch[0] - 1] = L'\0';
      int fd =
          _wopen(scratch, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
      if (fd >= 0) {
        output->stream = _fdopen(fd, "w+b");
        if (output->stream == NULL) {
          _close(fd);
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
  if (output->direct) {
    int ok = fflush(output->stream) == 0 && fseek(output->stream, 0, SEEK_SET) == 0;
    FILE* target = ok ? _wfopen(output->finalPath, L"wb") : NULL;
    if (target == NULL) ok = 0;
    unsigned char buffer[16384];
    size_t n;
    while (ok && (n = fread(buffer, 1, sizeof buffer, output->stream)) > 0) ok = fwrite(buffer, 1, n, target) == n;
    if (ferror(output->stream)) ok = 0;
    if (target != NULL && fclose(target) != 0) ok = 0;
    fclose(output->stream);
    free_output(output);
    return ok ? 0 : -1;
  }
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
  if (!output->direct) _wremove(output->tempPath);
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

/* The length of the well-formed UTF-8 sequence at bytes[at] (no overlong
 * forms, no surrogates, nothing above U+10FFFF), or 0. */
static size_t valid_utf8_length(const unsigned char* bytes, size_t size, size_t at) {
  unsigned char lead = bytes[at];
  size_t extra;
  uint32_t code, minimum;
  if (lead < 0x80u) return 1;
  if ((lead & 0xE0u) == 0xC0u) {
    extra = 1, code = lead & 0x1Fu, minimum = 0x80u;
  } else if ((lead & 0xF0u) == 0xE0u) {
    extra = 2, code = lead & 0x0Fu, minimum = 0x800u;
  } else if ((lead & 0xF8u) == 0xF0u) {
    extra = 3, code = lead & 0x07u, minimum = 0x10000u;
  } else {
    return 0;
  }
  if (size - at <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    if ((bytes[at + k] & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (bytes[at + k] & 0x3Fu);
  }
  if (code < minimum || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu)) return 0;
  return extra + 1;
}

/*
 * NUL-terminated UTF-16 to the file name's bytes (malloc'ed, NUL-
 * terminated): surrogate pairs become one 4-byte sequence, U+DC80 to U+DCFF
 * the byte 0x80 to 0xFF. Any other lone surrogate, and escaped bytes that
 * would read back as valid UTF-8, are refused.
 */
static ExchangePathStatus utf16_to_native_path(const uint16_t* text, char** outPath) {
  size_t units = 0;
  while (text[units] != 0) ++units;
  /* At most 3 bytes per unit: a pair of units makes 4. */
  if (units > (SIZE_MAX - 1) / 3) return kExchangePathFailed;
  unsigned char* bytes = (unsigned char*)malloc(units * 3 + 1);
  unsigned char* escaped = (unsigned char*)malloc(units * 3 + 1); /* per byte: 1 if from an escape */
  if (bytes == NULL || escaped == NULL) {
    free(bytes);
    free(escaped);
    return kExchangePathFailed;
  }
  ExchangePathStatus status = kExchangePathOK;
  size_t n = 0;
  for (size_t i = 0; i < units && status == kExchangePathOK; ++i) {
    uint32_t c = text[i];
    size_t before = n;
    if (c >= 0xD800u && c <= 0xDBFFu && text[i + 1] >= 0xDC00u && text[i + 1] <= 0xDFFFu) {
      c = 0x10000u + ((c - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xDC80u && c <= 0xDCFFu) {
      escaped[n] = 1;
      bytes[n++] = (unsigned char)(c - 0xDC00u);
      continue;
    } else if (c >= 0xD800u && c <= 0xDFFFu) {
      status = kExchangePathInvalid;
      break;
    }
    if (c < 0x80u) {
      bytes[n++] = (unsigned char)c;
    } else if (c < 0x800u) {
      bytes[n++] = (unsigned char)(0xC0u | (c >> 6));
      bytes[n++] = (unsigned char)(0x80u | (c & 0x3Fu));
    } else if (c < 0x10000u) {
      bytes[n++] = (unsigned char)(0xE0u | (c >> 12));
      bytes[n++] = (unsigned char)(0x80u | ((c >> 6) & 0x3Fu));
      bytes[n++] = (unsigned char)(0x80u | (c & 0x3Fu));
    } else {
      bytes[n++] = (unsigned char)(0xF0u | (c >> 18));
      bytes[n++] = (unsigned char)(0x80u | ((c >> 12) & 0x3Fu));
      bytes[n++] = (unsigned char)(0x80u | ((c >> 6) & 0x3Fu));
      bytes[n++] = (unsigned char)(0x80u | (c & 0x3Fu));
    }
    memset(escaped + before, 0, n - before);
  }
  /* Each escaped byte must still be a stray one where it now stands. */
  for (size_t at = 0; at < n && status == kExchangePathOK;) {
    size_t length = valid_utf8_length(bytes, n, at);
    if (length == 0) {
      if (!escaped[at]) status = kExchangePathInvalid;
      ++at;
      continue;
    }
    for (size_t k = 0; k < length; ++k)
      if (escaped[at + k]) status = kExchangePathInvalid;
    at += length;
  }
  free(escaped);
  if (status != kExchangePathOK) {
    free(bytes);
    return status;
  }
  bytes[n] = '\0';
  *outPath = (char*)bytes;
  return kExchangePathOK;
}

ExchangePathStatus exchange_open_for_reading(const ProjectConverterChar16* path, FILE** outFile) {
  *outFile = NULL;
  char* native = NULL;
  ExchangePathStatus status = utf16_to_native_path(path, &native);
  if (status != kExchangePathOK) return status;
  *outFile = fopen(native, "rb");
  free(native);
  return *outFile != NULL ? kExchangePathOK : kExchangePathFailed;
}

static int starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

/* Paths that are always written directly, never replaced. */
static int is_direct_path(const char* path) {
  return starts_with(path, "/dev/") || starts_with(path, "/proc/self/fd/");
}

/* The open descriptor a path names, or -1. */
static int named_descriptor(const char* path) {
  const char* number = NULL;
  if (strcmp(path, "/dev/stdout") == 0) return 1;
  if (strcmp(path, "/dev/stderr") == 0) return 2;
  if (starts_with(path, "/dev/fd/")) number = path + 8;
  if (starts_with(path, "/proc/self/fd/")) number = path + 14;
  if (number == NULL || *number == '\0' || strlen(number) > 9 || strspn(number, "0123456789") != strlen(number)) {
    return -1;
  }
  return atoi(number);
}

/* Replaces *ioPath (malloc'ed) by the path it names once symlinks are
 * followed; a dangling link names the file it would create. -1 when the
 * links loop or cannot be read. */
static int follow_links(char** ioPath) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(*ioPath, &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    size_t size = (st.st_size > 0 ? (size_t)st.st_size : 4096) + 1;
    char* link = (char*)malloc(size);
    if (link == NULL) return -1;
    ssize_t n = readlink(*ioPath, link, size);
    if (n < 0 || (size_t)n >= size) {
      free(link);
      return -1;
    }
    link[n] = '\0';
    if (link[0] != '/') {
      /* Relative to the folder holding the link. */
      const char* slash = strrchr(*ioPath, '/');
      size_t folder = slash == NULL ? 0 : (size_t)(slash - *ioPath) + 1;
      char* joined = (char*)malloc(folder + (size_t)n + 1);
      if (joined == NULL) {
        free(link);
        return -1;
      }
      memcpy(joined, *ioPath, folder);
      memcpy(joined + folder, link, (size_t)n + 1);
      free(link);
      link = joined;
    }
    free(*ioPath);
    *ioPath = link;
  }
  return -1;
}

ExchangePathStatus exchange_create_output(const ProjectConverterChar16* path, ExchangeOutput** outOutput) {
  *outOutput = NULL;
  ExchangeOutput* output = (ExchangeOutput*)calloc(1, sizeof *output);
  if (output == NULL) return kExchangePathFailed;
  ExchangePathStatus status = utf16_to_native_path(path, &output->finalPath);
  if (status != kExchangePathOK) {
    free_output(output);
    return status;
  }
  if (!is_direct_path(output->finalPath)) {
    if (follow_links(&output->finalPath) != 0) {
      free_output(output);
      return kExchangePathFailed;
    }
  }
  output->direct = is_direct_path(output->finalPath);
  if (!output->direct && stat(output->finalPath, &output->existing) == 0) {
    if (S_ISDIR(output->existing.st_mode)) {
      free_output(output);
      return kExchangePathFailed;
    }
    output->direct = !S_ISREG(output->existing.st_mode);
    output->replacesExisting = !output->direct;
  }
  if (output->direct) {
    /* Scratch space, gone when closed; nothing reaches the target before
     * the commit. */
    output->stream = tmpfile();
    if (output->stream == NULL) {
      free_output(output);
      return kExchangePathFailed;
    }
    *outOutput = output;
    return kExchangePathOK;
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
    /* O_EXCL: never open a file someone else is writing. A new file gets
     * mode 0666 under the umask, as any new file does (mkstemp would give
     * 0600); one that replaces a file is 0600 until it has that file's
     * mode, so no one reads it meanwhile. O_CLOEXEC: a host that starts
     * processes must not hand them this file. */
    int fd = open(output->tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, output->replacesExisting ? 0600 : 0666);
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

static int write_all(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    bytes += n;
    size -= (size_t)n;
  }
  return 0;
}

/* Copies the finished scratch file to the target, in place. */
static int copy_to_target(FILE* scratch, const char* target) {
  if (fflush(scratch) != 0 || fseek(scratch, 0, SEEK_SET) != 0) return -1;
  int named = named_descriptor(target);
  int fd = named >= 0 ? named : open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (named >= 0) fflush(NULL); /* what the host printed before comes first */
  unsigned char buffer[16384];
  size_t n;
  int ok = 1;
  while (ok && (n = fread(buffer, 1, sizeof buffer, scratch)) > 0) ok = write_all(fd, buffer, n) == 0;
  if (ferror(scratch)) ok = 0;
  if (named < 0 && close(fd) != 0) ok = 0;
  return ok ? 0 : -1;
}

int exchange_commit_output(ExchangeOutput* output) {
  if (output->direct) {
    int ok = copy_to_target(output->stream, output->finalPath) == 0;
    fclose(output->stream);
    free_output(output);
    return ok ? 0 : -1;
  }
  /* The bytes reach the disk before the name does, so a crash of the system
   * leaves either the old file or the whole new one. */
  int fd = fileno(output->stream);
  int ok = fflush(output->stream) == 0 && fsync(fd) == 0;
  if (ok && output->replacesExisting) {
    const struct stat* old = &output->existing;
    /* Owner and group where the process may set them (the group alone where
     * it belongs to it); the set-id bits only when both came across. */
    if (fchown(fd, old->st_uid, old->st_gid) != 0 && fchown(fd, (uid_t)-1, old->st_gid) != 0) {
      /* the new file keeps this process's owner and group */
    }
    struct stat now;
    int sameOwner = fstat(fd, &now) == 0 && now.st_uid == old->st_uid && now.st_gid == old->st_gid;
    if (fchmod(fd, old->st_mode & (sameOwner ? 07777 : 01777)) != 0) ok = 0;
  }
  if (fclose(output->stream) != 0) ok = 0;
  if (ok && rename(output->tempPath, output->finalPath) != 0) ok = 0;
  if (!ok) unlink(output->tempPath);
  free_output(output);
  return ok ? 0 : -1;
}

void exchange_discard_output(ExchangeOutput* output) {
  fclose(output->stream);
  if (!output->direct) unlink(output->tempPath);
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
