/*
 * ScriptedPlugin.h: the control API of the scripted test plug-in.
 *
 * The scripted plug-in is a real converter library. It answers every
 * selector the way a test scripted it, and records what it received. The
 * functions below are exported from the library itself (C linkage), so a
 * test reaches them through the same loaded image the module under test
 * calls into: look them up with the plug-in library object's GetEntryPoint
 * (tests/support/ScriptedPluginControl.h does that).
 *
 * State lives in the library's static data, so every loaded image has its
 * own: copies of the library file under different names, opened by
 * different paths, are independent plug-ins. The library keeps its state
 * while it stays loaded; loading it afresh starts from the reset state.
 *
 * Thread rules: none. A test scripts, then lets the module call, then reads
 * back, all on one thread or with the module's calls finished in between.
 *
 * Pointers handed back by the reading functions point into the plug-in's
 * own storage; they are valid until the next entry-point call or
 * Scripted_Reset.
 *
 * Selector slots: every per-selector function takes the selector value
 * itself (0, 1, 2, 3, 4, 7); other values are ignored (setters) or give
 * empty answers (readers).
 */

#ifndef KEELSON_TEST_SCRIPTED_PLUGIN_H
#define KEELSON_TEST_SCRIPTED_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "ProjectConverterPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported from the plug-in; plain declarations for the tests that look
 * the functions up. */
#ifdef SCRIPTED_PLUGIN_BUILD
#define SCRIPTED_API PROJECT_CONVERTER_EXPORT
#else
#define SCRIPTED_API
#endif

/* Slots are indexed by selector value; 5 and 6 are unused. */
enum { kScriptedSelectorSlots = 8 };

/* When a scripted fault is raised. */
enum ScriptedFaultPoint {
  /* Right after the call was recorded, before any of the selector's work. */
  kScriptedFaultOnEntry = 0,
  /* After the selector's work (info filled, data moved, settings handed
   * back, error text set), instead of returning the result. */
  kScriptedFaultBeforeReturn = 1
};

/* One deliberately bad WriteProjectData call, made before the data. */
typedef struct ScriptedWriteProbe {
  int32_t length;        /* passed as is (0, 1025, -1, ...) */
  uint8_t nullConverter; /* pass NULL instead of the record's converter */
  uint8_t nullBuffer;    /* pass NULL instead of the transfer buffer */
} ScriptedWriteProbe;

/* One deliberately bad ReadProjectData call, made before the loop. */
typedef struct ScriptedReadProbe {
  uint8_t nullConverter;
  uint8_t nullMore;
  uint8_t nullCount;
  uint8_t nullBuffer;
} ScriptedReadProbe;

/* What the transfer buffer held after a suite call. Before each call the
 * plug-in fills the bytes it does not pass with kScriptedFillByte. */
enum ScriptedBufferState {
  kScriptedBufferOther = 0,     /* anything else */
  kScriptedBufferCleared = 1,   /* writes: all 1024 bytes zero; reads: every byte past *outCount zero */
  kScriptedBufferUntouched = 2, /* exactly as the plug-in left it before the call */
  kScriptedBufferNone = 3       /* no buffer was passed */
};

/* What one suite call gave back. For reads, outMore and outCount are preset
 * to kScriptedUntouchedMore / kScriptedUntouchedCount before the call, so a
 * value left alone shows as such. */
typedef struct ScriptedSuiteCall {
  int32_t status;
  int32_t length;      /* writes: the length passed; reads: *outCount after the call */
  int32_t more;        /* reads: *outMore after the call; writes: 0 */
  int32_t bufferState; /* a ScriptedBufferState */
} ScriptedSuiteCall;

enum {
  kScriptedUntouchedMore = 0xEE,
  kScriptedUntouchedCount = -12345,
  /* Recorded suite lookup status before any lookup was attempted. */
  kScriptedNoLookup = 0x7FFFFFFF,
  /* ... and when the record had no services or no basic suite to look in. */
  kScriptedNoBasicSuite = 0x7FFFFFFE,
  /* Byte the plug-in fills the unused part of the transfer buffer with. */
  kScriptedFillByte = 0xA5,
  /* Largest number of suite calls in one open or save before the plug-in
   * gives up (128 MiB in full pieces), so a host that never ends the data
   * cannot hang a test. */
  kScriptedSuiteCallCap = 131072 + 16
};

/* ---- scripting -------------------------------------------------------- */

/* Forgets every script and every recording. */
SCRIPTED_API void Scripted_Reset(void);

/* The bytes copied whole into the capability record for selector 0. Until
 * set, the record is left as the host passed it. */
SCRIPTED_API void Scripted_SetInfo(const ProjectConverterInfoRec* inInfo);

/* The result returned for the selector (0 until set). */
SCRIPTED_API void Scripted_SetResult(int32_t inSelector, int32_t inResult);

/* Raise TestRaiseFault(inKind) at inPoint instead of returning
 * (kFaultNone = 0 cancels). */
SCRIPTED_API void Scripted_SetFault(int32_t inSelector, int32_t inKind, int32_t inPoint);

/* Text passed to the host function table's SetSDKErrorString before
 * returning (selectors 1 to 4 only: the others have no services). NUL-
 * terminated; copied. NULL cancels. */
SCRIPTED_API void Scripted_SetErrorText(int32_t inSelector, const uint16_t* inText);

/* Selectors 1 and 3: hand back a settings block of inSize bytes (0 allowed)
 * allocated with CvNewPtr and filled from inBytes (may be NULL when inSize
 * is 0). */
SCRIPTED_API void Scripted_SetSetupData(int32_t inSelector, const void* inBytes, uint32_t inSize);
/* Selectors 1 and 3: hand back no block (the default). */
SCRIPTED_API void Scripted_ClearSetupData(int32_t inSelector);

/* Selector 2: the project bytes written with WriteProjectData (none until
 * set; copied). */
SCRIPTED_API void Scripted_SetOpenData(const void* inBytes, size_t inSize);
/* Selector 2: the piece sizes, used in turn and then again from the first
 * until every byte is written (each piece is cut to what is left). The
 * default is one size, 1024. Sizes outside 1 to 1024 are passed to the host
 * as they are, with as many bytes as fit, so they exercise bad lengths
 * too. Only pieces the host accepted (status 0) count as written. Stops at
 * the first non-zero status unless inKeepGoing (and, in any case, after
 * kScriptedSuiteCallCap calls). */
SCRIPTED_API void Scripted_SetWritePieces(const int32_t* inSizes, size_t inCount, int32_t inKeepGoing);
/* Selector 2: bad calls made before the data, in order. */
SCRIPTED_API void Scripted_SetWriteProbes(const ScriptedWriteProbe* inProbes, size_t inCount);

/* Selector 4: bad calls made before the loop, in order. */
SCRIPTED_API void Scripted_SetReadProbes(const ScriptedReadProbe* inProbes, size_t inCount);
/* Selectors 2 and 4: the buffer the probe calls pass instead of the
 * transfer buffer (NULL, the default: the transfer buffer; a probe's
 * nullBuffer still passes NULL). The plug-in never touches this address
 * itself, so it may be one the host cannot use, such as an inaccessible
 * page; such a call is recorded with kScriptedBufferOther. */
SCRIPTED_API void Scripted_SetProbeBuffer(void* inBuffer);

/* Selector 4: ReadProjectData calls made after the loop ended. */
SCRIPTED_API void Scripted_SetExtraReads(int32_t inCount);

/* Selectors 2 and 4: skip acquiring the converter suite (and so moving any
 * data). */
SCRIPTED_API void Scripted_SetSkipSuite(int32_t inSkip);

/* ---- reading back ----------------------------------------------------- */

/* Every selector received, in order. */
SCRIPTED_API const int32_t* Scripted_Selectors(size_t* outCount);
/* How many times the selector was received. */
SCRIPTED_API int32_t Scripted_CallCount(int32_t inSelector);

/* The last record received for the selector, as its bytes on entry (372,
 * 40 or 96 of them). Returns the size, 0 if the selector was never
 * received or its record pointer was NULL. */
SCRIPTED_API size_t Scripted_LastRecord(int32_t inSelector, const void** outBytes);
/* 1 if the last call for the selector had a NULL record pointer. */
SCRIPTED_API int32_t Scripted_LastRecordWasNull(int32_t inSelector);

/* Selectors 1 to 4: the last record's filePath, up to its NUL (NULL path
 * gives count 0 and a NULL result). */
SCRIPTED_API const uint16_t* Scripted_LastFilePath(int32_t inSelector, size_t* outCount);

/* Selectors 1 to 4: the host function table of the last record's services
 * (96 bytes), and the memory-library size of the block holding it. Returns
 * 0 and no bytes when services or hostFuncs was NULL. */
SCRIPTED_API size_t Scripted_LastHostFuncs(int32_t inSelector, const void** outBytes, uint32_t* outBlockSize);

/* Selectors 2 and 4: the bytes of the incoming settings block (its size
 * from CvGetPtrSize; the plug-in then disposes of it, as the block is its
 * own). Returns -1 when setupData was NULL, else the size. */
SCRIPTED_API int64_t Scripted_LastIncomingSetupData(int32_t inSelector, const void** outBytes);

/* Selectors 1 and 3: whether the last call handed back a block
 * (1), could not allocate one (-1) or handed back none (0). */
SCRIPTED_API int32_t Scripted_LastSetupDataHandedBack(int32_t inSelector);
/* Selectors 1 and 3: the block the last call handed back, NULL if none.
 * After a cancelled or failed step the block is still the plug-in's, and a
 * test gives it back in the plug-in's place. */
SCRIPTED_API void* Scripted_LastSetupDataBlock(int32_t inSelector);

/* Selectors 2 and 4: the status of the last AcquireSuite (and of the
 * ReleaseSuite that followed it), kScriptedNoLookup if none was made. */
SCRIPTED_API int32_t Scripted_SuiteLookupStatus(int32_t inSelector);
SCRIPTED_API int32_t Scripted_SuiteReleaseStatus(int32_t inSelector);

/* Selector 2, last call: the probe calls and the data writes. */
SCRIPTED_API const ScriptedSuiteCall* Scripted_WriteProbeCalls(size_t* outCount);
SCRIPTED_API const ScriptedSuiteCall* Scripted_WriteCalls(size_t* outCount);

/* Selector 4, last call: the probe calls, the loop's calls (extra calls
 * after the end included, at the end) and every byte delivered with status
 * 0, in order. */
SCRIPTED_API const ScriptedSuiteCall* Scripted_ReadProbeCalls(size_t* outCount);
SCRIPTED_API const ScriptedSuiteCall* Scripted_ReadCalls(size_t* outCount);
SCRIPTED_API const uint8_t* Scripted_ReadBytes(size_t* outCount);

/* 1 when the plug-in ran out of its own memory while recording (a test
 * should treat recordings as incomplete then). */
SCRIPTED_API int32_t Scripted_OutOfMemory(void);

#ifdef __cplusplus
}
#endif

#endif
