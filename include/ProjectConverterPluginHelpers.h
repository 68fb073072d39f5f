/*
 * ProjectConverterPluginHelpers.h: optional helpers for converter plug-ins.
 *
 * Header-only; include it instead of, or after, ProjectConverterPlugin.h.
 * It covers what every plug-in otherwise writes for itself:
 *   - the host's UTF-16 file path as a path the platform's file functions
 *     take (ProjectConverterPathToNative);
 *   - an error text, written in UTF-8, handed to the host within a fixed
 *     bound (ProjectConverterSetErrorText);
 *   - the capabilities record's 30-unit display texts, from UTF-8, never
 *     overrunning a field (ProjectConverterCopyText), with a compile-time
 *     check of literals (PROJECT_CONVERTER_SET_TEXT).
 *
 * Every function is static inline, uses neither the heap nor any state of
 * its own, and may be called from any thread. Compiles as C11 and C++17.
 */

#ifndef PROJECT_CONVERTER_PLUGIN_HELPERS_H
#define PROJECT_CONVERTER_PLUGIN_HELPERS_H

#include <stddef.h>
#include <stdint.h>

#include "ProjectConverterPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The unit of a native path: UTF-16 on Windows, bytes elsewhere. */
#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t ProjectConverterNativeChar;
#else
typedef char ProjectConverterNativeChar;
#endif

enum ProjectConverterHelperStatus {
  kProjectConverterHelperOK = 0,
  /* The path names no file this platform can open (see below). */
  kProjectConverterHelperInvalid = -1,
  /* The output buffer is too small; the needed size is given by
   * ProjectConverterNativePathUnits. */
  kProjectConverterHelperTooLong = -2
};

/* Units of the buffer ProjectConverterSetErrorText converts into, NUL
 * included; longer texts are cut. */
enum { kProjectConverterErrorTextUnits = 512 };

/* ---- paths ------------------------------------------------------------- */

/* POSIX: the UTF-8 bytes of one unit or pair at inPath[*ioIndex], into
 * outBytes (up to 4); advances *ioIndex. 0 for a unit that has no byte form. */
static inline size_t ProjectConverterPathUnitBytes(const ProjectConverterChar16* inPath, size_t* ioIndex,
                                                   unsigned char outBytes[4]) {
  const uint32_t unit = inPath[*ioIndex];
  *ioIndex += 1;
  if (unit < 0x80u) {
    outBytes[0] = (unsigned char)unit;
    return 1;
  }
  if (unit < 0x800u) {
    outBytes[0] = (unsigned char)(0xC0u | (unit >> 6));
    outBytes[1] = (unsigned char)(0x80u | (unit & 0x3Fu));
    return 2;
  }
  if (unit >= 0xD800u && unit <= 0xDBFFu) {
    const uint32_t low = inPath[*ioIndex];
    if (low < 0xDC00u || low > 0xDFFFu) return 0; /* a high surrogate alone */
    *ioIndex += 1;
    const uint32_t code = 0x10000u + ((unit - 0xD800u) << 10) + (low - 0xDC00u);
    outBytes[0] = (unsigned char)(0xF0u | (code >> 18));
    outBytes[1] = (unsigned char)(0x80u | ((code >> 12) & 0x3Fu));
    outBytes[2] = (unsigned char)(0x80u | ((code >> 6) & 0x3Fu));
    outBytes[3] = (unsigned char)(0x80u | (code & 0x3Fu));
    return 4;
  }
  if (unit >= 0xDC80u && unit <= 0xDCFFu) {
    /* The host's form of a file-name byte that is not UTF-8: the byte. */
    outBytes[0] = (unsigned char)(unit - 0xDC00u);
    return 1;
  }
  if (unit >= 0xDC00u && unit <= 0xDFFFu) return 0; /* any other lone surrogate */
  outBytes[0] = (unsigned char)(0xE0u | (unit >> 12));
  outBytes[1] = (unsigned char)(0x80u | ((unit >> 6) & 0x3Fu));
  outBytes[2] = (unsigned char)(0x80u | (unit & 0x3Fu));
  return 3;
}

/*
 * The units ProjectConverterPathToNative needs for inPath (NUL-terminated
 * UTF-16, as in the setup and conversion records), its NUL included; 0
 * when inPath is NULL or cannot be converted.
 */
static inline size_t ProjectConverterNativePathUnits(const ProjectConverterChar16* inPath) {
  if (inPath == NULL) return 0;
  size_t needed = 1;
#if defined(_WIN32)
  while (inPath[needed - 1] != 0) ++needed;
#else
  size_t i = 0;
  while (inPath[i] != 0) {
    unsigned char bytes[4];
    const size_t n = ProjectConverterPathUnitBytes(inPath, &i, bytes);
    if (n == 0) return 0;
    needed += n;
  }
#endif
  return needed;
}

/*
 * inPath as the platform's file functions take it, NUL-terminated, into
 * outPath of outCapacity units (fopen and open on POSIX, _wfopen and
 * CreateFileW on Windows).
 *   Windows: the units as they are; file names there are UTF-16.
 *   POSIX: UTF-8, with a surrogate pair as one 4-byte sequence. A lone
 *   surrogate U+DC80 to U+DCFF becomes the byte 0x80 to 0xFF: that is how
 *   the host passes a file-name byte that is not UTF-8, so every file the
 *   host can name comes through unchanged. Any other lone surrogate names
 *   no file: kProjectConverterHelperInvalid.
 * On failure outPath holds the empty string (when outCapacity > 0).
 */
static inline int ProjectConverterPathToNative(const ProjectConverterChar16* inPath,
                                               ProjectConverterNativeChar* outPath, size_t outCapacity) {
  if (outPath != NULL && outCapacity > 0) outPath[0] = 0;
  const size_t needed = ProjectConverterNativePathUnits(inPath);
  if (needed == 0) return kProjectConverterHelperInvalid;
  if (outPath == NULL || needed > outCapacity) return kProjectConverterHelperTooLong;
  size_t out = 0;
#if defined(_WIN32)
  for (; inPath[out] != 0; ++out) outPath[out] = (ProjectConverterNativeChar)inPath[out];
#else
  size_t i = 0;
  while (inPath[i] != 0) {
    unsigned char bytes[4];
    const size_t n = ProjectConverterPathUnitBytes(inPath, &i, bytes);
    for (size_t b = 0; b < n; ++b) outPath[out++] = (char)bytes[b];
  }
#endif
  outPath[out] = 0;
  return kProjectConverterHelperOK;
}

/* ---- texts ------------------------------------------------------------- */

/*
 * NUL-terminated UTF-8 into UTF-16 in outText of outUnits units (at least
 * 1), always NUL-terminated. A text that does not fit is cut after the last
 * whole character that does (a surrogate pair is never split). A byte that
 * does not begin a well-formed sequence becomes U+FFFD. Returns the units
 * written, the NUL not counted. A NULL inText gives the empty string.
 */
static inline size_t ProjectConverterUTF8ToText(const char* inText, ProjectConverterChar16* outText, size_t outUnits) {
  if (outText == NULL || outUnits == 0) return 0;
  size_t out = 0;
  const unsigned char* s = (const unsigned char*)(inText != NULL ? inText : "");
  while (*s != 0) {
    uint32_t code = 0xFFFDu;
    size_t length = 1;
    const unsigned char lead = s[0];
    if (lead < 0x80u) {
      code = lead;
    } else {
      size_t extra = 0;
      uint32_t minimum = 0;
      if (lead >= 0xC2u && lead <= 0xDFu) {
        extra = 1, code = lead & 0x1Fu, minimum = 0x80u;
      } else if (lead >= 0xE0u && lead <= 0xEFu) {
        extra = 2, code = lead & 0x0Fu, minimum = 0x800u;
      } else if (lead >= 0xF0u && lead <= 0xF4u) {
        extra = 3, code = lead & 0x07u, minimum = 0x10000u;
      }
      size_t k = 1;
      for (; k <= extra && (s[k] & 0xC0u) == 0x80u; ++k) code = (code << 6) | (s[k] & 0x3Fu);
      if (extra == 0 || k <= extra || code < minimum || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu)) {
        code = 0xFFFDu;
        length = 1;
      } else {
        length = extra + 1;
      }
    }
    const size_t units = code >= 0x10000u ? 2 : 1;
    if (out + units + 1 > outUnits) break;
    if (units == 2) {
      outText[out++] = (ProjectConverterChar16)(0xD800u + ((code - 0x10000u) >> 10));
      outText[out++] = (ProjectConverterChar16)(0xDC00u + ((code - 0x10000u) & 0x3FFu));
    } else {
      outText[out++] = (ProjectConverterChar16)code;
    }
    s += length;
  }
  outText[out] = 0;
  return out;
}

/*
 * Hands the host the error text it reports when the entry point returns
 * kResultError: inText in UTF-8, cut to kProjectConverterErrorTextUnits - 1
 * units. Call it before every kResultError; the host keeps the last text
 * any plug-in set. Does nothing when the services record, its host
 * functions or SetSDKErrorString are missing (the host may give none).
 */
static inline void ProjectConverterSetErrorText(const ProjectConverterServicesRec* inServices, const char* inText) {
  if (inServices == NULL || inServices->hostFuncs == NULL) return;
  const ProjectConverterHostFuncs* funcs = (const ProjectConverterHostFuncs*)inServices->hostFuncs;
  if (funcs->SetSDKErrorString == NULL) return;
  ProjectConverterChar16 text[kProjectConverterErrorTextUnits];
  ProjectConverterUTF8ToText(inText, text, kProjectConverterErrorTextUnits);
  funcs->SetSDKErrorString(text);
}

/* One of the capabilities record's text fields from UTF-8: at most 29 units
 * and the NUL, cut after the last whole character that fits. Returns the
 * units written, the NUL not counted. */
static inline size_t ProjectConverterCopyText(ProjectConverterChar16* outField, const char* inText) {
  return ProjectConverterUTF8ToText(inText, outField, kProjectConverterTextUnits);
}

/*
 * The same for a string literal, refused at compile time when its UTF-8
 * bytes and NUL exceed the field's 30 units (UTF-8 never has fewer bytes
 * than UTF-16 has units, so a literal that passes always fits whole).
 * Only a literal compiles: the check glues "" to it.
 */
#define PROJECT_CONVERTER_SET_TEXT(field, literal)                                      \
  do {                                                                                  \
    PROJECT_CONVERTER_STATIC_ASSERT(sizeof("" literal) <= kProjectConverterTextUnits,   \
                                    "text longer than the field's 29 units: " literal); \
    ProjectConverterCopyText((field), "" literal);                                      \
  } while (0)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PROJECT_CONVERTER_PLUGIN_HELPERS_H */
