/*
 * ProjectConverterPlugin.h: the interface between the host and a project
 * converter plug-in.
 *
 * A converter plug-in is a shared library that exports one C function,
 * xProjectConverterEntry. The host calls it with a selector and a pointer to
 * the selector's record; the plug-in fills the record in place and returns a
 * result code. While it converts, the plug-in passes project data to and from
 * the host through the converter suite, which it acquires through the basic
 * suite of the services record.
 *
 * Layout. Every record here is fixed to the byte, for 64-bit little-endian
 * targets with 8-byte pointers (Linux x86-64, 64-bit Windows). The fields are
 * ordered so that natural alignment gives exactly the listed offsets; every
 * gap is a named reserved array, so no compiler padding is involved. Each
 * offset and size is checked at compile time at the end of this file.
 * Reserved arrays are named after their byte offset.
 *
 * Ownership and lifetime, for all records: the host owns every record it
 * passes, zero-fills it before setting any field (so every reserved byte and
 * every field the host leaves unset is 0), and keeps it, and everything its
 * pointers reach, valid only for the duration of the one entry-point call it
 * was passed to. A plug-in must not keep any of these pointers after it
 * returns. The exceptions are the setupData blocks, whose ownership is given
 * field by field below.
 *
 * Text: UTF-16 code units in ProjectConverterChar16 (16-bit, host byte
 * order). Strings passed by pointer are NUL-terminated; fixed text fields are
 * NUL-terminated within their array.
 *
 * Threads. The host starts no threads for a plug-in; every call comes on a
 * thread of the application. Calls into one plug-in never overlap: the
 * application runs one operation at a time through the host's module for a
 * plug-in (its properties, error text and settings block are plain data
 * that the callers keep from concurrent change), so the entry point is
 * entered by one thread at a time, though not always by the same thread.
 * Different plug-ins may run at the same time on different threads. A
 * plug-in therefore needs no lock for state that only its own entry point
 * touches, but must not carry thread-local state from one call to the next,
 * and must guard whatever it shares with threads it starts itself.
 *
 * Processes. A host may run each conversion (the setup step, then the open
 * or save) in a plug-in host process of its own, started for it and ended
 * after it together with every process the plug-in started; Keelson's
 * runtime does so by default. The plug-in then gets the application's
 * environment, working folder and the user's own paths, but its library is
 * loaded afresh for each conversion: nothing it keeps in memory (statics,
 * caches, threads) lasts from one conversion to the next. Only the settings
 * block (setupData) does: the host carries it from one conversion to the
 * next. A setup step's dialog appears from that process. The setup record's
 * context is NULL there: it is the application's pointer and means nothing
 * in another process. What a plug-in does to its process there (exit,
 * abort, a fault on a thread it started, its working folder, umask, locale,
 * standard handles or resource limits) ends with the process and never
 * reaches the application; exit or abort before the call returns fails the
 * conversion. Hosts that cannot start processes run conversions in their
 * own process, as the rest of this header describes.
 *
 * Each function and callback below is tagged with who may call it:
 *   [host calls]  the host calls it, on an application thread, never while
 *                 another call into the same plug-in is running;
 *   [in call]     the plug-in may call it only from inside an entry-point
 *                 call, on the thread that made that call, and never after
 *                 the call has returned (not from a thread of its own);
 *   [any thread]  the plug-in may call it from any thread, at any time while
 *                 the host has the plug-in loaded.
 * and says who owns what crosses and for how long: a pointer the caller
 * "lends" stays the caller's and is valid only during the call; a block the
 * callee "gives" becomes the receiver's, to free as stated.
 *
 * Compiles as C11 and as C++17; needs only <stdint.h> and <stddef.h>.
 */

#ifndef PROJECT_CONVERTER_PLUGIN_H
#define PROJECT_CONVERTER_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Export and entry point                                                   */
/* ------------------------------------------------------------------------ */

/* Marks a function as exported from the plug-in library. */
#if defined(_WIN32)
#define PROJECT_CONVERTER_EXPORT __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define PROJECT_CONVERTER_EXPORT __attribute__((visibility("default")))
#else
#define PROJECT_CONVERTER_EXPORT
#endif

/* C linkage for the entry point when the plug-in is written in C++. */
#ifdef __cplusplus
#define PROJECT_CONVERTER_EXTERN_C extern "C"
#else
#define PROJECT_CONVERTER_EXTERN_C
#endif

/* The exported name the host looks up. */
#define PROJECT_CONVERTER_ENTRY_NAME "xProjectConverterEntry"

/*
 * The entry point's type. [host calls] `selector` is one of the kSelector
 * values; `record` points to that selector's record (NULL for
 * kSelectorShutdown), lent by the host for this call only. Returns a kResult
 * value (see there for how the host reads other values).
 */
typedef int32_t (*PluginEntryFunc)(int32_t selector, void* record);

/*
 * Declares (and, followed by a body, defines) the entry point with C linkage,
 * exported and undecorated, in C and in C++:
 *
 *     PROJECT_CONVERTER_ENTRY(selector, record)
 *     {
 *         switch (selector) {
 *         case kSelectorGetInfo: return FillInfo((ProjectConverterInfoRec*)record);
 *         ...
 *         }
 *         return kResultSuccess;
 *     }
 *
 * which, in C++, reads
 *     extern "C" PROJECT_CONVERTER_EXPORT int32_t xProjectConverterEntry(int32_t selector, void* record)
 * and the same without extern "C" in C.
 */
#define PROJECT_CONVERTER_ENTRY(selectorName, recordName)                                                  \
  PROJECT_CONVERTER_EXTERN_C PROJECT_CONVERTER_EXPORT int32_t xProjectConverterEntry(int32_t selectorName, \
                                                                                     void* recordName)

/* ------------------------------------------------------------------------ */
/* Constants                                                                */
/* ------------------------------------------------------------------------ */

/*
 * Selectors, kinds and results are plain C enumerators: their values fit an
 * int in C, and, unlike macros, they leave C++ code free to declare or
 * re-export names of its own in a namespace (the host's ML::kCanOpen is this
 * very enumerator).
 * The statuses below are written as 32-bit patterns above INT_MAX, so they
 * are macros instead, with a prefix of their own and a fixed int32_t type.
 */

/* Selectors: the first argument of the entry point. The host sends no others;
 * 5 and 6 are never sent. */
enum ProjectConverterSelector {
  /* Record: ProjectConverterInfoRec. Declare what the plug-in can do. Sent
   * whenever the host queries the plug-in, possibly several times in the
   * life of a loaded library; answer the same way every time. */
  kSelectorGetInfo = 0,
  /* Record: ProjectConverterSetupRec. Run the setup step for opening; sent
   * before kSelectorOpen only if the info record set openHasSetup. */
  kSelectorOpenSetup = 1,
  /* Record: ProjectConverterConvertRec. Convert the foreign file and hand
   * the project to the host with WriteProjectData. Not sent if the setup
   * step failed or was cancelled. */
  kSelectorOpen = 2,
  /* Record: ProjectConverterSetupRec. Run the setup step for saving; sent
   * before kSelectorSave only if the info record set saveHasSetup. */
  kSelectorSaveSetup = 3,
  /* Record: ProjectConverterConvertRec. Read the host's project with
   * ReadProjectData and write the foreign file. Not sent if the setup step
   * failed or was cancelled. */
  kSelectorSave = 4,
  /* Record: none (NULL). The last call through this host module; sent
   * once, and only if the host ever resolved the entry point. The result is
   * ignored. */
  kSelectorShutdown = 7
};

/* Converter kinds: the two directions a plug-in may support. */
enum ProjectConverterKind {
  kCanOpen = 1, /* foreign project file into the host */
  kCanSave = 2  /* host project into a foreign file */
};

/* Results: the value the entry point returns. Besides these:
 *   other negative values: failure; the host keeps its previous error text;
 *   other positive values: success for selectors 1 to 4, failure for
 *   kSelectorGetInfo.
 * A fault inside the plug-in that the host catches counts as kResultError. */
enum ProjectConverterResult {
  kResultSuccess = 0,
  /* Stop without an error. For selectors 1 to 4 the host reports
   * PROJECT_CONVERTER_STATUS_CANCELLED to the application and goes no
   * further. For kSelectorGetInfo it is a failure. */
  kResultCancel = 1,
  /* Failure. The host takes as its error text the text last passed to the
   * SetSDKErrorString host function. */
  kResultError = -1
};

/* Statuses, signed 32-bit, negative meaning failure. */

/* What the host reports to the application when a plug-in returned
 * kResultCancel for selectors 1 to 4. Plug-ins never return it themselves. */
#define PROJECT_CONVERTER_STATUS_CANCELLED ((int32_t)0xA00F0007u)
/* Returned by a converter suite function: a null converter, an invalid
 * pointer, or a length outside 1 to kProjectConverterTransferBufferSize. */
#define PROJECT_CONVERTER_SUITE_BAD_PARAMETER ((int32_t)0x80000001u)
/* Returned by ReadProjectData: no save source is open, it can no longer be
 * read, or its end was reached on an earlier call. */
#define PROJECT_CONVERTER_SUITE_NO_SOURCE_DATA ((int32_t)0x80000003u)

/* Sizes. */
enum ProjectConverterSizes {
  /* Code units in each text field of the info record, NUL included: at most
   * 29 characters plus the terminator. */
  kProjectConverterTextUnits = 30,
  /* Bytes in the conversion record's transfer buffer; also the largest
   * piece a suite function moves. */
  kProjectConverterTransferBufferSize = 1024,
  /* Bytes in guidText: 36 characters of the hyphenated form plus NUL. */
  kProjectConverterGuidTextSize = 37
};

/* ------------------------------------------------------------------------ */
/* Suites                                                                   */
/* ------------------------------------------------------------------------ */

typedef uint16_t ProjectConverterChar16;

/* The host's basic suite, reached through ProjectConverterServicesRec's
 * getBasicSuite. The host owns it; it stays valid while the host has the
 * plug-in loaded. Pair every successful AcquireSuite with a ReleaseSuite of
 * the same name and version. */
typedef struct ZRBasicSuite {
  /* [in call] Looks up a registered suite. `name` is lent for the call.
   * 0 on success, with *outSuite pointing to the suite's function table,
   * which the host owns and keeps valid until the matching ReleaseSuite; an
   * unknown name or version gives a non-zero result and *outSuite = NULL. */
  int32_t (*AcquireSuite)(const char* name, int32_t version, const void** outSuite);
  /* [in call] Returns a suite acquired with AcquireSuite. `name` is lent
   * for the call. 0 on success. */
  int32_t (*ReleaseSuite)(const char* name, int32_t version);
} ZRBasicSuite;

/* The converter suite's registered name and version. */
#define PROJECT_CONVERTER_SUITE_NAME "Calvane Project Converter Suite"
#define PROJECT_CONVERTER_SUITE_VERSION 1

/*
 * The converter suite. The table is the host's and stays valid while the
 * host has the plug-in loaded. [in call] Call its functions only from inside
 * the kSelectorOpen or kSelectorSave entry-point call that received the
 * converter handle, on that call's thread, one call at a time, with that
 * record's `converter`: the handle is valid only during that call. (A handle
 * used after its converter is gone gets PROJECT_CONVERTER_SUITE_BAD_PARAMETER
 * where the host can tell, but a call racing with the end of the conversion
 * cannot be told apart: never keep the handle past the call, nor hand it to a
 * thread that outlives it.) `buffer` is lent by the plug-in for the one suite
 * call; the host keeps no pointer to it. Both return 0, a
 * PROJECT_CONVERTER_SUITE_ status, or -1 when the host failed internally
 * (for example, out of memory).
 *
 * Calls are taken only while the host waits in the entry point for the
 * conversion selector (kSelectorOpen or kSelectorSave) of that converter:
 * a call before it or after the entry point returned gets
 * PROJECT_CONVERTER_SUITE_BAD_PARAMETER and changes nothing. During the call
 * any thread of the plug-in may call; the host serialises the calls, so the
 * pieces of concurrent writes arrive whole, one after another, in the order
 * the host took them.
 *
 * A piece the host refuses during an open (a length outside 1 to 1024, a
 * buffer it cannot read, or no memory for it) fails that open, whatever the
 * entry point then returns: the project would have a hole in it.
 */
typedef struct ProjectConverterSuite {
  /* Appends `length` bytes (1 to 1024) from `buffer` to the converted
   * project (plug-in to host; used during kSelectorOpen). On success the
   * host then clears all 1024 bytes of `buffer`, whatever `length` was. With
   * a bad length nothing is appended and `buffer` is left as it was.
   * `buffer` MUST hold kProjectConverterTransferBufferSize (1024) bytes:
   * pass the record's transferBuffer, which is made for it. A smaller
   * buffer of the plug-in's own is overwritten past its end. */
  int32_t (*WriteProjectData)(void* converter, int32_t length, void* buffer);
  /* Delivers the next piece of the host's project (host to plug-in; used
   * during kSelectorSave). `buffer` MUST hold
   * kProjectConverterTransferBufferSize (1024) bytes: pass the record's
   * transferBuffer, which is made for it; a smaller buffer of the plug-in's
   * own is overwritten past its end. Clears all 1024 bytes of `buffer`, then
   * fills up to 1024 of them; *outCount gets the number of bytes delivered, *outMore
   * 1 while more may follow and 0 at the end or on failure. Call until
   * *outMore is 0 or the status is not 0. Without a source: status
   * PROJECT_CONVERTER_SUITE_NO_SOURCE_DATA, *outCount and *outMore 0.
   * PROJECT_CONVERTER_SUITE_BAD_PARAMETER writes nothing at all. */
  int32_t (*ReadProjectData)(void* converter, uint8_t* outMore, int32_t* outCount, void* buffer);
} ProjectConverterSuite;

/* ------------------------------------------------------------------------ */
/* Host function table                                                      */
/* ------------------------------------------------------------------------ */

/* Indexes into the host function table (ProjectConverterServicesRec's
 * hostFuncs): 12 pointer-sized entries; 5 to 11 are the host's and carry no
 * meaning for plug-ins. Any entry may be NULL: test before calling. */
enum ProjectConverterHostFuncIndex {
  kHostFuncCvNewPtr = 0,
  kHostFuncCvNewPtrClear = 1,
  kHostFuncCvGetPtrSize = 2,
  kHostFuncCvDisposePtr = 3,
  kHostFuncSetSDKErrorString = 4,
  kHostFuncCount = 12
};

/* The functions behind the table's entries stay valid while the host has
 * the plug-in loaded; the table itself is a copy that lasts one call (see
 * ProjectConverterServicesRec), so keep the function pointers, not the
 * table's address. */

/* [any thread] A block of `size` bytes from the host's memory library, or
 * NULL. The block is given to the caller, who frees it with CvDisposePtr or
 * gives it to the host as a setup record's setupData. */
typedef void* (*CvNewPtrFunc)(uint32_t size);
/* [any thread] As CvNewPtr, filled with zeros. */
typedef void* (*CvNewPtrClearFunc)(uint32_t size);
/* [any thread] The size in bytes of a memory-library block. */
typedef uint32_t (*CvGetPtrSizeFunc)(void* block);
/* [any thread] Frees a memory-library block; the caller must own it. */
typedef void (*CvDisposePtrFunc)(void* block);
/* [in call] Sets the error text that the host takes when the entry point
 * returns kResultError. The text (NUL-terminated UTF-16) is lent for the
 * call: the host copies it before returning. The host keeps one text per
 * thread and reads it on the thread of the entry-point call right after the
 * call returns, so a text set on another thread is not seen. */
typedef void (*SetSDKErrorStringFunc)(const ProjectConverterChar16* textNulTerminated);

/* The host function table as plug-ins read it: cast the services record's
 * hostFuncs to `const ProjectConverterHostFuncs*` (when it is not NULL). */
typedef struct ProjectConverterHostFuncs {
  CvNewPtrFunc CvNewPtr;                   /* offset 0, index 0 */
  CvNewPtrClearFunc CvNewPtrClear;         /* offset 8, index 1 */
  CvGetPtrSizeFunc CvGetPtrSize;           /* offset 16, index 2 */
  CvDisposePtrFunc CvDisposePtr;           /* offset 24, index 3 */
  SetSDKErrorStringFunc SetSDKErrorString; /* offset 32, index 4 */
  void* reserved40[7];                     /* offsets 40 to 95, indexes 5 to 11: the host's */
} ProjectConverterHostFuncs;

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/*
 * Services record, 16 bytes. Reached from the setup and conversion records;
 * set by the host, owned by the host, valid only during the entry-point call.
 */
typedef struct ProjectConverterServicesRec {
  /* Offset 0, set by the host. [in call] Returns the host's basic suite,
   * through which the plug-in acquires PROJECT_CONVERTER_SUITE_NAME. The
   * function and the suite stay valid while the host has the plug-in
   * loaded. */
  const ZRBasicSuite* (*getBasicSuite)(void);
  /* Offset 8, set by the host. A 96-byte memory-library block holding a copy
   * of the host's function table (see ProjectConverterHostFuncs), or NULL
   * when the host could not allocate it. The host allocates it for this
   * call and frees it right after the entry point returns. */
  void* hostFuncs;
} ProjectConverterServicesRec;

/*
 * Capabilities record, 372 bytes, for kSelectorGetInfo. The host zero-fills
 * it and owns it; the plug-in sets the fields during the call; the host reads
 * them only if the result is kResultSuccess. A field left zero is an empty
 * string or false.
 *
 * The host drops the open capability if any of the three open texts is
 * empty, and the save capability if saveFormatDescription or
 * saveSupportedExtensions is empty (saveDisplayName may be empty). Texts are
 * read up to their first NUL and never beyond their 30 units.
 */
typedef struct ProjectConverterInfoRec {
  /* Offset 0, set by the plug-in. Nonzero: can open (kCanOpen). */
  uint8_t canOpen;
  /* Offset 1: padding, not read. */
  uint8_t reserved1[1];
  /* Offset 2, set by the plug-in. Description of the foreign format for
   * opening, shown in file dialogs. */
  ProjectConverterChar16 openFormatDescription[kProjectConverterTextUnits];
  /* Offset 62, set by the plug-in. The extensions it opens, as one string;
   * their syntax is the plug-in's. */
  ProjectConverterChar16 openSupportedExtensions[kProjectConverterTextUnits];
  /* Offset 122, set by the plug-in. Converter name for opening, shown to
   * the user. */
  ProjectConverterChar16 openDisplayName[kProjectConverterTextUnits];
  /* Offset 182, set by the plug-in. Nonzero: send kSelectorOpenSetup before
   * each kSelectorOpen. */
  uint8_t openHasSetup;
  /* Offset 183, set by the plug-in. Nonzero: can save (kCanSave). */
  uint8_t canSave;
  /* Offset 184, set by the plug-in. Description of the foreign format for
   * saving. */
  ProjectConverterChar16 saveFormatDescription[kProjectConverterTextUnits];
  /* Offset 244, set by the plug-in. The extensions it saves. */
  ProjectConverterChar16 saveSupportedExtensions[kProjectConverterTextUnits];
  /* Offset 304, set by the plug-in. Converter name for saving. */
  ProjectConverterChar16 saveDisplayName[kProjectConverterTextUnits];
  /* Offset 364, set by the plug-in. Nonzero: send kSelectorSaveSetup before
   * each kSelectorSave. */
  uint8_t saveHasSetup;
  /* Offsets 365 to 367: padding, not read. */
  uint8_t reserved365[3];
  /* Offset 368, set by the plug-in. Standing among plug-ins that open the
   * same extension; higher is preferred. Read only when canOpen is set; the
   * save direction has no priority. */
  int32_t openPriority;
} ProjectConverterInfoRec;

/*
 * Setup record, 40 bytes, for kSelectorOpenSetup and kSelectorSaveSetup.
 * Set by the host and owned by it, valid only during the call; the host reads
 * back only setupData. There is no converter handle: the converter suite is
 * not used during a setup step.
 */
typedef struct ProjectConverterSetupRec {
  /* Offset 0, set by the host. NUL-terminated path of the foreign file to be
   * opened (kSelectorOpenSetup) or written (kSelectorSaveSetup). The string
   * belongs to the application. */
  const ProjectConverterChar16* filePath;
  /* Offset 8, set by the host. The application's opaque value for this
   * operation, passed on unchanged; NULL when the conversion runs in a
   * process of its own (see Processes above). */
  void* context;
  /* Offset 16, set by the host. */
  const ProjectConverterServicesRec* services;
  /* Offset 24, NULL on entry; set by the plug-in. The plug-in may store here
   * a block from the host's memory library (CvNewPtr) holding its private
   * settings for later conversions.
   *   After a successful step (kResultSuccess, or a positive result other
   *   than kResultCancel) the host takes a copy and frees the block with
   *   CvDisposePtr right after the entry point returns; a block of size 0
   *   is neither copied nor freed.
   *   After kResultCancel or a negative result the host neither takes nor
   *   frees the block: a plug-in that fails or cancels frees its block
   *   itself before returning. */
  void* setupData;
  /* Offsets 32 to 35: 0. */
  uint8_t reserved32[4];
  /* Offset 36, set by the host. The application's current language id. */
  uint16_t languageID;
  /* Offsets 38 and 39: 0. */
  uint8_t reserved38[2];
} ProjectConverterSetupRec;

/*
 * Conversion record, 96 bytes, for kSelectorOpen and kSelectorSave. Set by
 * the host and owned by it, valid only during the call; the host reads
 * nothing back from it.
 */
typedef struct ProjectConverterConvertRec {
  /* Offset 0, set by the host. The converter handle: the first argument of
   * both converter suite functions. Valid only during this call: do not
   * keep it, and do not use it from a thread that runs on after the call
   * has returned. */
  void* converter;
  /* Offset 8, set by the host. NUL-terminated path of the foreign file to
   * open (kSelectorOpen) or write (kSelectorSave). The string belongs to the
   * application. */
  const ProjectConverterChar16* filePath;
  /* Offset 16, set by the host. A buffer of transferBufferSize bytes for the
   * suite functions; undefined contents on entry. Host heap; freed right
   * after the entry point returns. The buffer to pass to WriteProjectData
   * and ReadProjectData: both use all 1024 bytes of whatever buffer they
   * are given. */
  uint8_t* transferBuffer;
  /* Offset 24, set by the host. kProjectConverterTransferBufferSize. */
  int32_t transferBufferSize;
  /* Offsets 28 to 31: 0. */
  uint8_t reserved28[4];
  /* Offset 32, set by the host. */
  const ProjectConverterServicesRec* services;
  /* Offset 40, set by the host. A fresh memory-library block (CvNewPtr)
   * with the bytes of the settings block from the last successful setup
   * step, of exactly that size; NULL if there is none. The host never frees
   * it: the block is the plug-in's, to free with CvDisposePtr. */
  void* setupData;
  /* Offsets 48 to 51: 0. */
  uint8_t reserved48[4];
  /* Offset 52, set by the host. The application's current language id. */
  uint16_t languageID;
  /* Offset 54, set by the host. 1: the plug-in may interact with the user;
   * 0: it must not (the application runs without a user interface, or the
   * caller asked for silence). */
  uint8_t allowUI;
  /* Offset 55, set by the host. The hyphenated text form of an identifier,
   * 36 characters and a NUL (letter case is the host's): for kSelectorOpen
   * the nil identifier, for kSelectorSave the identifier the application
   * passed with the save request. */
  char guidText[kProjectConverterGuidTextSize];
  /* Offsets 92 to 95: 0. */
  uint8_t reserved92[4];
} ProjectConverterConvertRec;

/* ------------------------------------------------------------------------ */
/* Layout checks                                                            */
/* ------------------------------------------------------------------------ */

#ifdef __cplusplus
#define PROJECT_CONVERTER_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define PROJECT_CONVERTER_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#define PROJECT_CONVERTER_ASSERT_OFFSET(type, field, offset) \
  PROJECT_CONVERTER_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " must be at offset " #offset)
#define PROJECT_CONVERTER_ASSERT_SIZE(type, size) \
  PROJECT_CONVERTER_STATIC_ASSERT(sizeof(type) == (size), #type " must be " #size " bytes")

PROJECT_CONVERTER_STATIC_ASSERT(sizeof(void*) == 8, "the plug-in protocol is defined for 64-bit targets only");
PROJECT_CONVERTER_STATIC_ASSERT(sizeof(PluginEntryFunc) == 8, "function pointers must be 8 bytes");
PROJECT_CONVERTER_STATIC_ASSERT(sizeof(ProjectConverterChar16) == 2, "UTF-16 units are 2 bytes");

PROJECT_CONVERTER_ASSERT_OFFSET(ZRBasicSuite, AcquireSuite, 0);
PROJECT_CONVERTER_ASSERT_OFFSET(ZRBasicSuite, ReleaseSuite, 8);
PROJECT_CONVERTER_ASSERT_SIZE(ZRBasicSuite, 16);

PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterSuite, WriteProjectData, 0);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterSuite, ReadProjectData, 8);
PROJECT_CONVERTER_ASSERT_SIZE(ProjectConverterSuite, 16);

PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterHostFuncs, CvNewPtr, 0);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterHostFuncs, CvNewPtrClear, 8);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterHostFuncs, CvGetPtrSize, 16);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterHostFuncs, CvDisposePtr, 24);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterHostFuncs, SetSDKErrorString, 32);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterHostFuncs, reserved40, 40);
PROJECT_CONVERTER_ASSERT_SIZE(ProjectConverterHostFuncs, 96);
PROJECT_CONVERTER_STATIC_ASSERT(sizeof(ProjectConverterHostFuncs) == kHostFuncCount * sizeof(void*),
                                "the host function table has kHostFuncCount pointer entries");

PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterServicesRec, getBasicSuite, 0);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterServicesRec, hostFuncs, 8);
PROJECT_CONVERTER_ASSERT_SIZE(ProjectConverterServicesRec, 16);

PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, canOpen, 0);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, reserved1, 1);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, openFormatDescription, 2);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, openSupportedExtensions, 62);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, openDisplayName, 122);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, openHasSetup, 182);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, canSave, 183);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, saveFormatDescription, 184);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, saveSupportedExtensions, 244);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, saveDisplayName, 304);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, saveHasSetup, 364);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, reserved365, 365);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterInfoRec, openPriority, 368);
PROJECT_CONVERTER_ASSERT_SIZE(ProjectConverterInfoRec, 372);

PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterSetupRec, filePath, 0);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterSetupRec, context, 8);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterSetupRec, services, 16);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterSetupRec, setupData, 24);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterSetupRec, reserved32, 32);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterSetupRec, languageID, 36);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterSetupRec, reserved38, 38);
PROJECT_CONVERTER_ASSERT_SIZE(ProjectConverterSetupRec, 40);

PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, converter, 0);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, filePath, 8);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, transferBuffer, 16);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, transferBufferSize, 24);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, reserved28, 28);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, services, 32);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, setupData, 40);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, reserved48, 48);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, languageID, 52);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, allowUI, 54);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, guidText, 55);
PROJECT_CONVERTER_ASSERT_OFFSET(ProjectConverterConvertRec, reserved92, 92);
PROJECT_CONVERTER_ASSERT_SIZE(ProjectConverterConvertRec, 96);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PROJECT_CONVERTER_PLUGIN_H */
