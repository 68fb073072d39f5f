/*
 * exchange.c: the Keelson exchange converter. A complete project converter
 * plug-in, written to be copied: start a new converter from this file.
 *
 * What it does: a save wraps the host's project, byte for byte, in a .kxp
 * exchange package (layout in kxp_format.h) together with a label chosen by
 * the save setup step; an open checks a package and hands the project back
 * to the host. A damaged package fails cleanly, with an error text the host
 * shows to the user.
 *
 * How the host talks to a plug-in (ProjectConverterPlugin.h has every
 * detail; README.md beside this file has the overview):
 *   - The library exports one function, xProjectConverterEntry(selector,
 *     record). Each selector comes with its own record, which the host owns,
 *     zero-fills and keeps valid only for that one call.
 *   - kSelectorGetInfo: fill in the capabilities record. It may come several
 *     times in the life of the library; answer the same way each time.
 *   - kSelectorOpenSetup / kSelectorSaveSetup: optional setup steps, sent
 *     before an open / a save only if the capabilities say so. A setup step
 *     may hand back a settings block; the host keeps a copy and passes a
 *     fresh copy to every later open and save.
 *   - kSelectorOpen / kSelectorSave: the conversion itself. The project's
 *     bytes travel through the host's converter suite, at most 1024 bytes per
 *     call, using the record's transfer buffer.
 *   - kSelectorShutdown: the last call; no record.
 *   - The result: kResultSuccess, kResultCancel (stop without an error), or
 *     kResultError after setting an error text with SetSDKErrorString.
 *
 * Threads (see "Threads" in ProjectConverterPlugin.h): the host enters a
 * plug-in from one thread at a time, though not always from the same one,
 * while other plug-ins may run on other threads. This plug-in keeps no state
 * of its own between or across calls (everything lives in the call's records
 * and locals), so it needs no lock and nothing thread-local. Keep it that
 * way in a copy. SetSDKErrorString is called inside the entry-point call, on
 * its thread: the host reads the text there.
 *
 * Faults: the host runs every call under a fault guard, so a crash in here
 * is reported and survived rather than taking the application down. But a
 * fault abandons the call where it stands: open files stay open, blocks stay
 * allocated, a temporary file stays on the disk, a lock stays held. And no
 * guard helps against abort, exit, heap corruption or a hang. The guard is a
 * last resort, not a way to handle errors: return kResultError instead.
 */

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ProjectConverterFileNames.h"
#include "ProjectConverterPlugin.h"
#include "ProjectConverterPluginHelpers.h"
#include "exchange_platform.h"
#include "kxp_format.h"

/* ------------------------------------------------------------------------ */
/* What the plug-in declares                                                */
/* ------------------------------------------------------------------------ */

/*
 * The capability texts. Each must fit its 30-unit field with the NUL, so 29
 * characters at most; SET_TEXT checks that at compile time.
 *
 * How the host reads them:
 *   - Extensions: the host looks for the extension of the file it is asked
 *     about ("kxp", without the dot) anywhere inside this text, ignoring the
 *     case of A to Z. Any substring matches ("xp" would too), so list only
 *     what you really open.
 *   - Format description: the host's importer lists "description" with
 *     "extensions" as one file-dialog filter, and takes the text between the
 *     first "(" and ")" of the pair, without its first two characters when it
 *     holds "*.", in capitals, as the extension it offers: "(*.kxp)" gives
 *     "KXP". So end the description with the pattern in parentheses.
 */
#define EXCHANGE_FORMAT_DESCRIPTION "Keelson exchange (*.kxp)"
#define EXCHANGE_EXTENSIONS "*.kxp"
#define EXCHANGE_DISPLAY_NAME "Keelson Exchange"

/* Standing among plug-ins that open the same extension; higher wins. The
 * host only considers priorities below its search limit (268435455 for
 * "can this file be opened?"), so stay well below it. */
enum { kExchangeOpenPriority = 100 };

/* The label the save setup step records: the value of this environment
 * variable when it is set, else the default. */
#define EXCHANGE_LABEL_VARIABLE "KEELSON_EXCHANGE_LABEL"
#define EXCHANGE_DEFAULT_LABEL "keelson-demo"

/*
 * The settings block that the save setup step hands to the host and that
 * every later conversion gets back as a copy. Its layout is the plug-in's
 * own business; the host only copies bytes. It never leaves the process,
 * but a tag still lets the plug-in recognise its own block:
 *   offset 0  4 bytes  kSettingsTag
 *   offset 4  4 bytes  label length L, u32 little-endian
 *   offset 8  L bytes  label, UTF-8, no terminator
 */
#define EXCHANGE_SETTINGS_TAG "KXS1"
enum { kSettingsTagSize = 4, kSettingsHeaderSize = 8 };

/* ------------------------------------------------------------------------ */
/* Error texts                                                              */
/* ------------------------------------------------------------------------ */

/* What the user sees when a call fails. A damaged package gets one of the
 * first five; the rest name what went wrong on the way. */
static const char kErrorNotAPackage[] = "not an exchange package";
static const char kErrorUnsupportedVersion[] = "unsupported exchange package version";
static const char kErrorTruncated[] = "truncated exchange package";
static const char kErrorChecksum[] = "checksum mismatch";
static const char kErrorTrailingData[] = "unexpected data after the exchange package";
static const char kErrorCannotOpen[] = "cannot open the exchange package";
static const char kErrorCannotRead[] = "cannot read the exchange package";
static const char kErrorCannotCreate[] = "cannot create the exchange package";
static const char kErrorCannotWrite[] = "cannot write the exchange package";
static const char kErrorBadPath[] = "the file name stands for no file name of this system";
static const char kErrorNoSuite[] = "the host's converter suite is not available";
static const char kErrorHostRefused[] = "the host did not accept the project data";
static const char kErrorHostRead[] = "cannot read the project from the host";
static const char kErrorBadRecord[] = "invalid conversion record";
static const char kErrorBadSettings[] = "invalid save settings";
static const char kErrorNoMemory[] = "out of memory";
static const char kErrorLabelTooLong[] = "the label is too long";
static const char kErrorNoOpenSetup[] = "this converter has no open setup step";

/* ------------------------------------------------------------------------ */
/* Host services                                                            */
/* ------------------------------------------------------------------------ */

/*
 * The host function table: the memory library (CvNewPtr, CvDisposePtr, ...)
 * and SetSDKErrorString. The services record's hostFuncs points to a copy
 * made for this one call; it may be NULL (the host ran out of memory), and
 * any entry in it may be NULL. Test before every use.
 */
static const ProjectConverterHostFuncs* host_funcs(const ProjectConverterServicesRec* services) {
  return services != NULL ? (const ProjectConverterHostFuncs*)services->hostFuncs : NULL;
}

/*
 * Sets the text the host takes as the error when the entry point returns
 * kResultError. Set it before every kResultError: the host keeps the last
 * text set by any plug-in, so without a fresh one the user would see some
 * earlier, unrelated message. The helper converts the UTF-8 text within a
 * fixed bound and the host copies it during the call.
 */
static void set_error(const ProjectConverterServicesRec* services, const char* text) {
  ProjectConverterSetErrorText(services, text);
}

/* Frees a memory-library block that the host gave us (a conversion record's
 * setupData). Without CvDisposePtr the block cannot be freed and leaks. */
static void dispose_block(const ProjectConverterServicesRec* services, void* block) {
  const ProjectConverterHostFuncs* funcs = host_funcs(services);
  if (block != NULL && funcs != NULL && funcs->CvDisposePtr != NULL) funcs->CvDisposePtr(block);
}

/*
 * Acquires the converter suite through the basic suite. On success returns
 * the suite and sets *outBasic to the basic suite to release it with; the
 * table stays valid while the plug-in is loaded, but is to be used only
 * during this call, with this call's converter handle.
 */
static const ProjectConverterSuite* acquire_converter_suite(const ProjectConverterServicesRec* services,
                                                            const ZRBasicSuite** outBasic) {
  *outBasic = NULL;
  if (services == NULL || services->getBasicSuite == NULL) return NULL;
  const ZRBasicSuite* basic = services->getBasicSuite();
  if (basic == NULL || basic->AcquireSuite == NULL || basic->ReleaseSuite == NULL) return NULL;
  const void* table = NULL;
  if (basic->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION, &table) != 0) return NULL;
  /* Acquired: from here on, every path releases it. */
  const ProjectConverterSuite* suite = (const ProjectConverterSuite*)table;
  if (suite == NULL || suite->WriteProjectData == NULL || suite->ReadProjectData == NULL) {
    basic->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
    return NULL;
  }
  *outBasic = basic;
  return suite;
}

/* Pairs a successful acquire_converter_suite. */
static void release_converter_suite(const ZRBasicSuite* basic) {
  if (basic != NULL) basic->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
}

/* A host always fills these in; checking costs nothing. The suite functions
 * move up to 1024 bytes and always touch all 1024 bytes of the buffer they
 * are given, so the transfer buffer must be at least that long. */
static const char* check_record(const ProjectConverterConvertRec* record) {
  if (record->filePath == NULL || record->transferBuffer == NULL ||
      record->transferBufferSize < kProjectConverterTransferBufferSize) {
    return kErrorBadRecord;
  }
  return NULL;
}

/* ------------------------------------------------------------------------ */
/* kSelectorGetInfo                                                         */
/* ------------------------------------------------------------------------ */

/* Copies a UTF-8 literal into a 30-unit text field; refuses, at compile
 * time, a literal that would not fit with its NUL. */
#define SET_TEXT(field, literal) PROJECT_CONVERTER_SET_TEXT(field, literal)

/*
 * The record is the host's, zero-filled on entry: a field not set here reads
 * as 0, false or an empty string. The host reads it only after
 * kResultSuccess. It drops a direction whose format description or
 * extensions (or, for opening, display name) are empty, so set all three.
 */
static int32_t get_info(ProjectConverterInfoRec* info) {
  /* Opening: a .kxp file into the host. */
  info->canOpen = 1;
  SET_TEXT(info->openFormatDescription, EXCHANGE_FORMAT_DESCRIPTION);
  SET_TEXT(info->openSupportedExtensions, EXCHANGE_EXTENSIONS);
  SET_TEXT(info->openDisplayName, EXCHANGE_DISPLAY_NAME);
  /* No open setup step: the host goes straight to kSelectorOpen. */
  info->openHasSetup = 0;
  /* Read only because canOpen is set; saving has no priority. */
  info->openPriority = kExchangeOpenPriority;

  /* Saving: the host's project into a .kxp file. */
  info->canSave = 1;
  SET_TEXT(info->saveFormatDescription, EXCHANGE_FORMAT_DESCRIPTION);
  SET_TEXT(info->saveSupportedExtensions, EXCHANGE_EXTENSIONS);
  /* May be empty for saving; shown to the user, and named in crash reports
   * when the plug-in cannot open. */
  SET_TEXT(info->saveDisplayName, EXCHANGE_DISPLAY_NAME);
  /* A save setup step: kSelectorSaveSetup before every kSelectorSave. */
  info->saveHasSetup = 1;

  /* reserved1 and reserved365 are padding: left as the host filled them. */
  return kResultSuccess;
}

/* ------------------------------------------------------------------------ */
/* kSelectorSaveSetup                                                       */
/* ------------------------------------------------------------------------ */

/*
 * The setup record's fields:
 *   filePath    the file the save will write; the application's string,
 *               valid during this call. Not needed here.
 *   context     the application's opaque value for this save: pass it to
 *               whatever the application expects it for, never read into it.
 *   services    basic suite and host function table, for this call only.
 *               The converter suite is not to be used in a setup step (there
 *               is no converter handle).
 *   setupData   NULL on entry. Ours to set to a memory-library block.
 *   languageID  the application's language, for a localised dialog.
 * The record carries no "allow UI" flag: a setup step that asks the user
 * must decide by itself whether it may. This one asks nobody.
 *
 * Ownership of the settings block: allocated with the host's CvNewPtr (not
 * malloc: the host frees it with CvDisposePtr). After kResultSuccess the
 * host copies it and frees it; after kResultCancel or kResultError the host
 * ignores it, so free it before returning either. Hence: allocate last, once
 * nothing can fail any more.
 */
static int32_t save_setup(ProjectConverterSetupRec* setup) {
  const ProjectConverterHostFuncs* funcs = host_funcs(setup->services);
  if (funcs == NULL || funcs->CvNewPtr == NULL) {
    set_error(setup->services, kErrorNoMemory);
    return kResultError;
  }

  char* fromEnvironment = exchange_getenv_utf8(EXCHANGE_LABEL_VARIABLE);
  const char* label = fromEnvironment != NULL ? fromEnvironment : EXCHANGE_DEFAULT_LABEL;
  size_t labelLength = strlen(label);
  if (labelLength > kKxpMaxSettingsSize) {
    free(fromEnvironment);
    set_error(setup->services, kErrorLabelTooLong);
    return kResultError;
  }

  /* Never 0 bytes: the host ignores an empty block (and never frees it). */
  uint32_t size = (uint32_t)(kSettingsHeaderSize + labelLength);
  uint8_t* block = (uint8_t*)funcs->CvNewPtr(size);
  if (block == NULL) {
    free(fromEnvironment);
    set_error(setup->services, kErrorNoMemory);
    return kResultError;
  }
  memcpy(block, EXCHANGE_SETTINGS_TAG, kSettingsTagSize);
  kxp_put_u32(block + kSettingsTagSize, (uint32_t)labelLength);
  memcpy(block + kSettingsHeaderSize, label, labelLength);
  free(fromEnvironment);

  /* Handed over: from here the block is the host's. */
  setup->setupData = block;
  return kResultSuccess;
}

/*
 * Reads the label out of a settings block made by save_setup. The host
 * passes a block of exactly the size we made; CvGetPtrSize tells that size,
 * so nothing is read past the block's end. The label points into the block.
 */
static const char* read_settings(const ProjectConverterServicesRec* services, void* block, const uint8_t** outLabel,
                                 uint32_t* outLabelLength) {
  const ProjectConverterHostFuncs* funcs = host_funcs(services);
  /* Without CvGetPtrSize the block's size is unknown: refuse rather than
   * trust its contents. */
  uint32_t size = funcs != NULL && funcs->CvGetPtrSize != NULL ? funcs->CvGetPtrSize(block) : 0;
  const uint8_t* bytes = (const uint8_t*)block;
  if (size < kSettingsHeaderSize || memcmp(bytes, EXCHANGE_SETTINGS_TAG, kSettingsTagSize) != 0) {
    return kErrorBadSettings;
  }
  uint32_t labelLength = kxp_get_u32(bytes + kSettingsTagSize);
  if (labelLength > size - kSettingsHeaderSize || labelLength > kKxpMaxSettingsSize) return kErrorBadSettings;
  *outLabel = bytes + kSettingsHeaderSize;
  *outLabelLength = labelLength;
  return NULL;
}

/* ------------------------------------------------------------------------ */
/* The conversion record                                                    */
/* ------------------------------------------------------------------------ */

/*
 * Both conversions get a ProjectConverterConvertRec, the host's, valid
 * during the call:
 *   converter           the handle to pass to both suite functions; valid
 *                       only during this call.
 *   filePath            the .kxp file to read (open) or write (save); the
 *                       application's NUL-terminated UTF-16 string.
 *   transferBuffer      transferBufferSize (1024) bytes of host heap for the
 *                       suite functions; undefined on entry, ours to use as
 *                       scratch too. Freed by the host after the call.
 *   services            as in the setup record.
 *   setupData           a fresh memory-library copy of the settings block
 *                       from the last successful setup step of this plug-in
 *                       in this host, or NULL. The host keeps one block for
 *                       both directions, so an open after a save setup gets
 *                       the save's block too. Either way it is ours: free it
 *                       with CvDisposePtr, on every path.
 *   languageID          the application's language.
 *   allowUI             0: no dialogs (the host runs without a user
 *                       interface, or the caller asked for silence). This
 *                       plug-in never shows any; one that does must check.
 *   guidText            for a save, the identifier the application gave the
 *                       save request, as text; for an open, the nil
 *                       identifier. This format does not record it.
 * The reserved fields are 0 and mean nothing.
 */

/* Reads exactly `size` bytes; tells a short file from a failing one. */
static const char* read_exact(FILE* stream, void* buffer, size_t size) {
  if (fread(buffer, 1, size, stream) == size) return NULL;
  return ferror(stream) ? kErrorCannotRead : kErrorTruncated;
}

/* Reads `length` bytes in pieces through `buffer` (1024 bytes), adding them
 * to *crc when crc is not NULL. */
static const char* read_through(FILE* stream, uint64_t length, uint8_t* buffer, uint32_t* crc) {
  while (length > 0) {
    size_t piece = length < kProjectConverterTransferBufferSize ? (size_t)length : kProjectConverterTransferBufferSize;
    const char* error = read_exact(stream, buffer, piece);
    if (error != NULL) return error;
    if (crc != NULL) *crc = kxp_crc32(*crc, buffer, piece);
    length -= piece;
  }
  return NULL;
}

/* ------------------------------------------------------------------------ */
/* kSelectorOpen                                                            */
/* ------------------------------------------------------------------------ */

/*
 * Checks the whole package first and only then hands the payload to the
 * host, so a damaged package delivers nothing at all. Two passes over the
 * file instead of holding it in memory: projects may be large.
 */
static const char* read_package(FILE* stream, const ProjectConverterSuite* suite,
                                const ProjectConverterConvertRec* record) {
  uint8_t header[kKxpFixedHeaderSize];
  size_t got = fread(header, 1, sizeof header, stream);
  if (ferror(stream)) return kErrorCannotRead;
  /* The magic decides first, so a file of any other kind is called that
   * even when it is short; a proper start of the magic is a package cut
   * short. */
  if (memcmp(header, KXP_MAGIC, got < kKxpMagicSize ? got : kKxpMagicSize) != 0) return kErrorNotAPackage;
  if (got < kKxpVersionOffset + 4) return kErrorTruncated;
  if (kxp_get_u32(header + kKxpVersionOffset) != kKxpVersion) return kErrorUnsupportedVersion;
  if (got < sizeof header) return kErrorTruncated;

  /* The settings (the label of the save) say nothing about the payload: an
   * open skips them. */
  uint8_t* buffer = record->transferBuffer;
  const char* error = read_through(stream, kxp_get_u32(header + kKxpSettingsLengthOffset), buffer, NULL);
  if (error != NULL) return error;

  uint8_t lengthField[kKxpPayloadLengthSize];
  if ((error = read_exact(stream, lengthField, sizeof lengthField)) != NULL) return error;
  uint64_t payloadLength = kxp_get_u64(lengthField);
  /* fgetpos, not ftell: ftell's long is 32 bits on Windows. */
  fpos_t payloadStart;
  if (fgetpos(stream, &payloadStart) != 0) return kErrorCannotRead;

  /* First pass: checksum and the end of the file. */
  uint32_t crc = 0;
  if ((error = read_through(stream, payloadLength, buffer, &crc)) != NULL) return error;
  uint8_t checksumField[kKxpChecksumSize];
  if ((error = read_exact(stream, checksumField, sizeof checksumField)) != NULL) return error;
  if (kxp_get_u32(checksumField) != crc) return kErrorChecksum;
  if (fgetc(stream) != EOF) return kErrorTrailingData;
  if (ferror(stream)) return kErrorCannotRead;

  /* Second pass: hand the payload over in pieces of up to 1024 bytes. Each
   * piece goes straight into the transfer buffer before its call: the host
   * clears all 1024 bytes after every WriteProjectData, so nothing is left
   * there from one call to the next. A payload of 0 bytes makes no call. */
  if (fsetpos(stream, &payloadStart) != 0) return kErrorCannotRead;
  uint32_t crcAgain = 0;
  for (uint64_t left = payloadLength; left > 0;) {
    size_t piece = left < kProjectConverterTransferBufferSize ? (size_t)left : kProjectConverterTransferBufferSize;
    if ((error = read_exact(stream, buffer, piece)) != NULL) return error;
    crcAgain = kxp_crc32(crcAgain, buffer, piece);
    /* 0 is success; anything else (a bad argument, the host out of memory)
     * means the project is incomplete: stop. */
    if (suite->WriteProjectData(record->converter, (int32_t)piece, buffer) != 0) return kErrorHostRefused;
    left -= piece;
  }
  /* A different checksum now means the file was changed in place between
   * the passes: what the host got is not what was checked. */
  if (crcAgain != crc) return kErrorChecksum;
  return NULL;
}

static int32_t open_package(ProjectConverterConvertRec* record) {
  const ProjectConverterServicesRec* services = record->services;
  /* No open setup step here, but a save setup's block comes along to opens
   * too: ours to free, and of no use to an open. */
  dispose_block(services, record->setupData);

  const char* error = check_record(record);
  const ZRBasicSuite* basic = NULL;
  const ProjectConverterSuite* suite = NULL;
  if (error == NULL && (suite = acquire_converter_suite(services, &basic)) == NULL) error = kErrorNoSuite;

  FILE* stream = NULL;
  if (error == NULL) {
    ExchangePathStatus status = exchange_open_for_reading(record->filePath, &stream);
    if (status == kExchangePathInvalid) error = kErrorBadPath;
    if (status == kExchangePathFailed) error = kErrorCannotOpen;
  }
  if (error == NULL) error = read_package(stream, suite, record);

  if (stream != NULL) fclose(stream);
  release_converter_suite(basic);
  if (error != NULL) {
    set_error(services, error);
    return kResultError;
  }
  return kResultSuccess;
}

/* ------------------------------------------------------------------------ */
/* kSelectorSave                                                            */
/* ------------------------------------------------------------------------ */

/*
 * Writes the package: the header with a zero payload length, the payload as
 * it arrives from the host, the checksum, and at last the real payload
 * length in its place. The project streams through; it is never held whole.
 */
static const char* write_package(FILE* stream, const ProjectConverterSuite* suite,
                                 const ProjectConverterConvertRec* record, const uint8_t* label, uint32_t labelLength) {
  uint8_t header[kKxpFixedHeaderSize];
  memcpy(header, KXP_MAGIC, kKxpMagicSize);
  kxp_put_u32(header + kKxpVersionOffset, kKxpVersion);
  kxp_put_u32(header + kKxpSettingsLengthOffset, labelLength);
  uint8_t lengthField[kKxpPayloadLengthSize] = {0};
  if (fwrite(header, sizeof header, 1, stream) != 1) return kErrorCannotWrite;
  if (labelLength > 0 && fwrite(label, labelLength, 1, stream) != 1) return kErrorCannotWrite;
  if (fwrite(lengthField, sizeof lengthField, 1, stream) != 1) return kErrorCannotWrite;

  /*
   * Pull the project: each call clears the buffer, then fills *count bytes
   * of it; *more is 1 while more may follow. Call until *more is 0. A status
   * other than 0 ends the data too, and here it means the project could not
   * be read in full (no project to save, a read error, the host out of
   * memory): a package holding part of a project would be worse than none,
   * so the save fails.
   */
  uint8_t* buffer = record->transferBuffer;
  uint64_t payloadLength = 0;
  uint32_t crc = 0;
  for (;;) {
    uint8_t more = 0;
    int32_t count = 0;
    if (suite->ReadProjectData(record->converter, &more, &count, buffer) != 0) return kErrorHostRead;
    if (count < 0 || count > kProjectConverterTransferBufferSize) return kErrorHostRead;
    if (count > 0) {
      if (fwrite(buffer, (size_t)count, 1, stream) != 1) return kErrorCannotWrite;
      crc = kxp_crc32(crc, buffer, (size_t)count);
      payloadLength += (uint64_t)count;
    }
    if (more == 0) break;
  }

  uint8_t checksumField[kKxpChecksumSize];
  kxp_put_u32(checksumField, crc);
  if (fwrite(checksumField, sizeof checksumField, 1, stream) != 1) return kErrorCannotWrite;
  /* The offset is at most 16 + 65535: fseek's long is wide enough. */
  kxp_put_u64(lengthField, payloadLength);
  if (fseek(stream, (long)(kKxpFixedHeaderSize + labelLength), SEEK_SET) != 0) return kErrorCannotWrite;
  if (fwrite(lengthField, sizeof lengthField, 1, stream) != 1) return kErrorCannotWrite;
  return NULL;
}

/*
 * A failed save leaves no file behind and the file at filePath as it was:
 * the package is written to a new file beside it, which replaces filePath
 * only once it is complete and on the disk.
 */
static int32_t save_package(ProjectConverterConvertRec* record) {
  const ProjectConverterServicesRec* services = record->services;
  /* The settings block is ours from the moment the call starts; it is freed
   * at the end, on every path (the label points into it until then). */
  void* settings = record->setupData;
  const uint8_t* label = NULL;
  uint32_t labelLength = 0;
  const char* error = NULL;
  if (settings != NULL) error = read_settings(services, settings, &label, &labelLength);
  if (error == NULL) error = check_record(record);

  const ZRBasicSuite* basic = NULL;
  const ProjectConverterSuite* suite = NULL;
  if (error == NULL && (suite = acquire_converter_suite(services, &basic)) == NULL) error = kErrorNoSuite;

#if defined(_WIN32)
  /* A device name or a trailing dot or space: Windows would write a device
   * or another file, and the save would seem to have worked. */
  if (error == NULL) error = ProjectConverterWindowsNameProblem(record->filePath);
#endif

  ExchangeOutput* output = NULL;
  if (error == NULL) {
    ExchangePathStatus status = exchange_create_output(record->filePath, &output);
    if (status == kExchangePathInvalid) error = kErrorBadPath;
    if (status == kExchangePathFailed) error = kErrorCannotCreate;
  }
  if (error == NULL) {
    error = write_package(exchange_output_stream(output), suite, record, label, labelLength);
    if (error != NULL) {
      exchange_discard_output(output);
    } else if (exchange_commit_output(output) != 0) {
      error = kErrorCannotWrite;
    }
  }

  release_converter_suite(basic);
  dispose_block(services, settings);
  if (error != NULL) {
    set_error(services, error);
    return kResultError;
  }
  return kResultSuccess;
}

/* ------------------------------------------------------------------------ */
/* The entry point                                                          */
/* ------------------------------------------------------------------------ */

/*
 * The one exported function. Everything else in this library is hidden (the
 * build exports only this name), so a plug-in's internal names cannot clash
 * with the host's or another plug-in's.
 */
PROJECT_CONVERTER_ENTRY(selector, record) {
  switch (selector) {
    case kSelectorGetInfo:
      return record != NULL ? get_info((ProjectConverterInfoRec*)record) : kResultError;

    case kSelectorOpenSetup:
      /* Not declared (openHasSetup is 0), so a host never sends it. */
      if (record != NULL) set_error(((ProjectConverterSetupRec*)record)->services, kErrorNoOpenSetup);
      return kResultError;

    case kSelectorOpen:
      return record != NULL ? open_package((ProjectConverterConvertRec*)record) : kResultError;

    case kSelectorSaveSetup:
      return record != NULL ? save_setup((ProjectConverterSetupRec*)record) : kResultError;

    case kSelectorSave:
      return record != NULL ? save_package((ProjectConverterConvertRec*)record) : kResultError;

    case kSelectorShutdown:
      /* The last call through this host module; record is NULL and the
       * result is ignored. Release here whatever the plug-in set up for
       * itself; this one holds nothing between calls. */
      return kResultSuccess;

    default:
      /* No other selector is defined. Without knowing the record, no error
       * text can be set; failing is safer than claiming success. */
      return kResultError;
  }
}
