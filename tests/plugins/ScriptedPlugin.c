/*
 * The scripted test plug-in: a converter that answers every selector the
 * way the running test scripted it (see ScriptedPlugin.h) and records what
 * the host passed it.
 *
 * All state is this image's static data. Nothing here is thread-safe: the
 * tests drive one call at a time.
 */

#define SCRIPTED_PLUGIN_BUILD
#include "ScriptedPlugin.h"

#include <stdlib.h>
#include <string.h>

#include "Faults.h"
#include "PluginRecords.h"

/* ---- growable byte buffers ------------------------------------------------ */

typedef struct Bytes {
  uint8_t* data;
  size_t size;
  size_t capacity;
} Bytes;

/* Set when a buffer could not grow and left standing until the next reset, so a test can tell a
   recording cut short here from what the host really did. */
static int gOutOfMemory;

static void BytesFree(Bytes* ioBytes) {
  free(ioBytes->data);
  ioBytes->data = NULL;
  ioBytes->size = 0;
  ioBytes->capacity = 0;
}

/* Keeps the memory for reuse. */
static void BytesClear(Bytes* ioBytes) { ioBytes->size = 0; }

/* Returns 1 on success and 0 when memory ran out, in which case the bytes and size already held
   stay as they were. A null inData appends inSize zero bytes instead of a copy. */
static int BytesAppend(Bytes* ioBytes, const void* inData, size_t inSize) {
  if (inSize == 0) return 1;
  if (ioBytes->size + inSize > ioBytes->capacity) {
    /* Doubling keeps reallocations rare. With 200 bytes held and 400 to add, 600 are needed, so
       the capacity goes from 256 to 512 to 1024. */
    size_t capacity = ioBytes->capacity == 0 ? 256 : ioBytes->capacity;
    while (capacity < ioBytes->size + inSize) capacity *= 2;
    /* The result goes into its own variable because a failed realloc leaves the old block
       allocated, and data must go on pointing to it. */
    uint8_t* grown = (uint8_t*)realloc(ioBytes->data, capacity);
    if (grown == NULL) {
      gOutOfMemory = 1;
      return 0;
    }
    ioBytes->data = grown;
    ioBytes->capacity = capacity;
  }
  if (inData != NULL) {
    memcpy(ioBytes->data + ioBytes->size, inData, inSize);
  } else {
    memset(ioBytes->data + ioBytes->size, 0, inSize);
  }
  ioBytes->size += inSize;
  return 1;
}

/* Copies the input, so the caller's array may go away afterwards. If the copy cannot be made the
   buffer ends up empty, with gOutOfMemory set. */
static void BytesSet(Bytes* ioBytes, const void* inData, size_t inSize) {
  BytesClear(ioBytes);
  BytesAppend(ioBytes, inData, inSize);
}

/* ---- the script and the recordings ------------------------------------------- */

typedef struct SelectorScript {
  int32_t result;
  int32_t faultKind;
  /* Has an effect only while faultKind is something other than kFaultNone. */
  int32_t faultPoint;
  int32_t hasErrorText;
  Bytes errorText; /* UTF-16 units, NUL included */
  /* Kept apart from the buffer's size because a block of 0 bytes is a valid script: the host's
     allocator is still asked for it. */
  int32_t hasSetupData;
  Bytes setupData;
} SelectorScript;

/* What the host passed and answered for one selector. calls adds up until a reset, while the rest
   is overwritten by later calls. A call with a null record skips the per-record steps, so the
   path, table, settings and suite fields then still show the call before it. */
typedef struct SelectorRecording {
  int32_t calls;
  int32_t recordWasNull;
  Bytes record;
  int32_t hasFilePath;
  Bytes filePath; /* UTF-16 units, NUL excluded */
  int32_t hasHostFuncs;
  Bytes hostFuncs;
  uint32_t hostFuncsBlockSize;
  int64_t incomingSetupSize; /* -1: none */
  Bytes incomingSetup;
  /* 1 when a block was put into the record, 0 when none was scripted, -1 when one was scripted but
     could not be allocated. */
  int32_t setupHandedBack;
  /* Kept as an address to compare with. The block is handed to the host in the record, so nothing
     here reads or frees it later. */
  void* setupBlock;
  int32_t lookupStatus;
  int32_t releaseStatus;
} SelectorRecording;

/* Scripts and recordings sit in one object so that a reset drops both together. The Scripted_Set
   functions fill the first half, the entry point reads it and fills the second half, and the
   remaining Scripted_ functions read that back. */
static struct {
  int32_t initialized;

  /* scripts */
  int32_t hasInfo;
  ProjectConverterInfoRec info;
  SelectorScript scripts[kScriptedSelectorSlots];
  Bytes openData;
  Bytes writePieces; /* int32_t sizes */
  int32_t keepGoing;
  Bytes writeProbes; /* ScriptedWriteProbe */
  Bytes readProbes;  /* ScriptedReadProbe */
  /* Borrowed from the test: it is passed to the host in place of the transfer buffer during
     probes, and this code neither reads nor frees it. */
  uint8_t* probeBuffer;
  int32_t extraReads;
  int32_t skipSuite;

  /* recordings */
  Bytes selectors; /* int32_t */
  SelectorRecording recordings[kScriptedSelectorSlots];
  Bytes writeProbeCalls; /* ScriptedSuiteCall */
  Bytes writeCalls;
  Bytes readProbeCalls;
  Bytes readCalls;
  Bytes readBytes;
} gState;

/* Buffers are freed before the memset, which would otherwise wipe the last pointers to them. A
   Bytes field added to the state needs its own BytesFree here. */
static void ResetState(void) {
  BytesFree(&gState.openData);
  BytesFree(&gState.writePieces);
  BytesFree(&gState.writeProbes);
  BytesFree(&gState.readProbes);
  BytesFree(&gState.selectors);
  BytesFree(&gState.writeProbeCalls);
  BytesFree(&gState.writeCalls);
  BytesFree(&gState.readProbeCalls);
  BytesFree(&gState.readCalls);
  BytesFree(&gState.readBytes);
  for (int i = 0; i < kScriptedSelectorSlots; ++i) {
    SelectorScript* script = &gState.scripts[i];
    BytesFree(&script->errorText);
    BytesFree(&script->setupData);
    SelectorRecording* recording = &gState.recordings[i];
    BytesFree(&recording->record);
    BytesFree(&recording->filePath);
    BytesFree(&recording->hostFuncs);
    BytesFree(&recording->incomingSetup);
  }
  memset(&gState, 0, sizeof gState);
  for (int i = 0; i < kScriptedSelectorSlots; ++i) {
    /* Zero would be misleading in these three fields: it would read as a settings block of 0
       bytes, or as a suite call that succeeded. */
    gState.recordings[i].incomingSetupSize = -1;
    gState.recordings[i].lookupStatus = kScriptedNoLookup;
    gState.recordings[i].releaseStatus = kScriptedNoLookup;
  }
  gOutOfMemory = 0;
  gState.initialized = 1;
}

/* The buffers live outside the image: give them back when it is unloaded,
 * or they would be lost with the static data that points to them. */
#if defined(__GNUC__) || defined(__clang__)
__attribute__((destructor)) static void FreeStateOnUnload(void) {
  /* A state that was never initialized owns no buffers, so there is nothing to give back. */
  if (gState.initialized) ResetState();
}
#endif

/* Statics start zeroed; the first call of any kind puts in the real
 * defaults. */
static void EnsureInitialized(void) {
  /* ResetState sets the flag itself, so the defaults go in once and later calls leave the scripts
     and recordings alone. */
  if (!gState.initialized) ResetState();
}

/* Guards the two per-selector arrays; a selector outside the range must not be used as an index. */
static int IsSlot(int32_t inSelector) { return inSelector >= 0 && inSelector < kScriptedSelectorSlots; }

/* The entry point receives no record size, so the selector decides how many bytes are copied. For
   other selectors the answer is 0, and the recorded copy stays empty. */
static size_t RecordSize(int32_t inSelector) {
  switch (inSelector) {
    case kSelectorGetInfo:
      return sizeof(ProjectConverterInfoRec);
    case kSelectorOpenSetup:
    case kSelectorSaveSetup:
      return sizeof(ProjectConverterSetupRec);
    case kSelectorOpen:
    case kSelectorSave:
      return sizeof(ProjectConverterConvertRec);
    default:
      return 0;
  }
}

/* ---- what every record with services carries ----------------------------- */

static void RecordFilePath(SelectorRecording* ioRecording, const ProjectConverterChar16* inPath) {
  BytesClear(&ioRecording->filePath);
  /* An empty path sets this flag with no bytes stored, while a null path clears it.
     Scripted_LastFilePath relies on the difference. */
  ioRecording->hasFilePath = inPath != NULL;
  if (inPath == NULL) return;
  size_t length = 0;
  while (inPath[length] != 0) ++length;
  BytesAppend(&ioRecording->filePath, inPath, length * sizeof(ProjectConverterChar16));
}

/* Copies the table as it stands during the call, so a test can look at it after the host has moved
   on. The earlier copy and size are cleared first, and stay cleared when the record has no table. */
static void RecordHostFuncs(SelectorRecording* ioRecording, const ProjectConverterServicesRec* inServices) {
  const ProjectConverterHostFuncs* funcs = TestHostFuncs(inServices);
  BytesClear(&ioRecording->hostFuncs);
  ioRecording->hasHostFuncs = funcs != NULL;
  ioRecording->hostFuncsBlockSize = 0;
  if (funcs == NULL) return;
  BytesAppend(&ioRecording->hostFuncs, funcs, sizeof *funcs);
  /* Asks the host's memory library about the table's own address. The size stays 0 when the table
     has no such function. */
  if (funcs->CvGetPtrSize != NULL) ioRecording->hostFuncsBlockSize = funcs->CvGetPtrSize((void*)funcs);
}

/* The convert record's settings block is the plug-in's: read it, then give
 * it back to the memory library. */
static void TakeIncomingSetupData(SelectorRecording* ioRecording, const ProjectConverterServicesRec* inServices,
                                  void* inBlock) {
  BytesClear(&ioRecording->incomingSetup);
  /* -1 means no block was passed, so a block whose size is reported as 0 can still be told from
     none. */
  ioRecording->incomingSetupSize = -1;
  if (inBlock == NULL) return;
  const ProjectConverterHostFuncs* funcs = TestHostFuncs(inServices);
  uint32_t size = 0;
  if (funcs != NULL && funcs->CvGetPtrSize != NULL) size = funcs->CvGetPtrSize(inBlock);
  ioRecording->incomingSetupSize = size;
  /* The bytes must be copied before the dispose call below, after which the block is no longer the
     plug-in's to read. Without a size function size is 0 and nothing is copied. */
  BytesAppend(&ioRecording->incomingSetup, inBlock, size);
  if (funcs != NULL && funcs->CvDisposePtr != NULL) funcs->CvDisposePtr(inBlock);
}

/* Hands back the scripted settings block, whatever the result will be, so
 * a test can also see what the host does with a block after a failure. */
static void HandBackSetupData(int32_t inSelector, ProjectConverterSetupRec* ioRecord) {
  SelectorScript* script = &gState.scripts[inSelector];
  SelectorRecording* recording = &gState.recordings[inSelector];
  /* Cleared before the early return, so a selector with no scripted block does not go on showing
     the block of an earlier call. */
  recording->setupHandedBack = 0;
  recording->setupBlock = NULL;
  if (!script->hasSetupData) return;
  const ProjectConverterHostFuncs* funcs = TestHostFuncs(ioRecord->services);
  void* block = NULL;
  /* The block comes from the host's allocator, not malloc, because the host has to be able to
     dispose of it through the same memory library. */
  if (funcs != NULL && funcs->CvNewPtr != NULL) block = funcs->CvNewPtr((uint32_t)script->setupData.size);
  /* The record's setupData is left as the host passed it, and -1 tells the test that the scripted
     block did not go out. */
  if (block == NULL) {
    recording->setupHandedBack = -1;
    return;
  }
  /* An empty script may have no data pointer at all, so the copy is skipped for size 0. */
  if (script->setupData.size > 0) memcpy(block, script->setupData.data, script->setupData.size);
  ioRecord->setupData = block;
  recording->setupHandedBack = 1;
  recording->setupBlock = block;
}

/* ---- the converter suite ---------------------------------------------------- */

static const ZRBasicSuite* BasicSuiteOf(const ProjectConverterServicesRec* inServices) {
  /* A null result here is not an error yet; AcquireConverterSuite turns it into
     kScriptedNoBasicSuite. */
  if (inServices == NULL || inServices->getBasicSuite == NULL) return NULL;
  return inServices->getBasicSuite();
}

/* Acquires the converter suite; NULL when it is not to be had (the status
 * is recorded either way). */
static const ProjectConverterSuite* AcquireConverterSuite(SelectorRecording* ioRecording, const ZRBasicSuite* inBasic) {
  if (inBasic == NULL || inBasic->AcquireSuite == NULL) {
    ioRecording->lookupStatus = kScriptedNoBasicSuite;
    return NULL;
  }
  const void* table = NULL;
  ioRecording->lookupStatus =
      inBasic->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION, &table);
  /* Zero is success. With another status the table is not looked at, and Convert makes no release
     call, since nothing was acquired. */
  if (ioRecording->lookupStatus != 0) return NULL;
  return (const ProjectConverterSuite*)table;
}

/* Called with the same basic suite, name and version that the acquire used. releaseStatus keeps
   kScriptedNoLookup when there is no release function to call. */
static void ReleaseConverterSuite(SelectorRecording* ioRecording, const ZRBasicSuite* inBasic) {
  if (inBasic->ReleaseSuite != NULL) {
    ioRecording->releaseStatus = inBasic->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
  }
}

/* Adds one entry by value, so the lists are plain arrays of ScriptedSuiteCall and CallsOf can get
   the count from the byte size. */
static void AppendCall(Bytes* ioCalls, int32_t inStatus, int32_t inLength, int32_t inMore, int32_t inBufferState) {
  ScriptedSuiteCall call;
  call.status = inStatus;
  call.length = inLength;
  call.more = inMore;
  call.bufferState = inBufferState;
  BytesAppend(ioCalls, &call, sizeof call);
}

/* True for a count of 0, which ReadBufferState depends on when a read filled the whole buffer and
   no tail is left to check. */
static int AllBytesAre(const uint8_t* inBytes, size_t inCount, uint8_t inValue) {
  for (size_t i = 0; i < inCount; ++i) {
    if (inBytes[i] != inValue) return 0;
  }
  return 1;
}

/* Fills the first inCount bytes of the buffer from inData and the rest with
 * the fill byte, and keeps a copy to compare against after the call. */
static void PrepareBuffer(uint8_t* ioBuffer, uint8_t* outCopy, const uint8_t* inData, size_t inCount) {
  /* The check on the count lets the read functions pass a null inData with 0, which leaves the
     buffer holding nothing but the fill byte. */
  if (inCount > 0) memcpy(ioBuffer, inData, inCount);
  memset(ioBuffer + inCount, kScriptedFillByte, kProjectConverterTransferBufferSize - inCount);
  memcpy(outCopy, ioBuffer, kProjectConverterTransferBufferSize);
}

/* Classifies the buffer after a write by comparing it with the copy from PrepareBuffer. inBuffer
   must be the prepared buffer, with its full transfer size readable. */
static int32_t WriteBufferState(const uint8_t* inBuffer, const uint8_t* inBefore) {
  if (inBuffer == NULL) return kScriptedBufferNone;
  /* Tested before the zero check, so a buffer that held only zeros before the call counts as
     untouched, not as cleared. */
  if (memcmp(inBuffer, inBefore, kProjectConverterTransferBufferSize) == 0) return kScriptedBufferUntouched;
  if (AllBytesAre(inBuffer, kProjectConverterTransferBufferSize, 0)) return kScriptedBufferCleared;
  return kScriptedBufferOther;
}

/* Classifies the buffer after a read. PrepareBuffer must have filled it with the fill byte first,
   as that is how an untouched buffer is recognized. */
static int32_t ReadBufferState(const uint8_t* inBuffer, int32_t inCount) {
  if (inBuffer == NULL) return kScriptedBufferNone;
  if (AllBytesAre(inBuffer, kProjectConverterTransferBufferSize, kScriptedFillByte)) return kScriptedBufferUntouched;
  size_t delivered = 0;
  if (inCount > 0) {
    /* The count comes from the host and may be out of range, so it is cut to the buffer size
       before it is used as an offset. A count of 0 or less leaves delivered at 0. */
    delivered = inCount > kProjectConverterTransferBufferSize ? kProjectConverterTransferBufferSize : (size_t)inCount;
  }
  /* Looks only at the part behind the delivered bytes. With a count of 100, the bytes from index
     100 to the end must be zero for the buffer to count as cleared. */
  if (AllBytesAre(inBuffer + delivered, kProjectConverterTransferBufferSize - delivered, 0)) {
    return kScriptedBufferCleared;
  }
  return kScriptedBufferOther;
}

/* Runs the scripted probes first, then sends the open data in pieces. Probes are logged in their
   own list and do not move the offset, so the pieces start at the first byte whatever the probes
   did. */
static void WriteOpenData(const ProjectConverterSuite* inSuite, ProjectConverterConvertRec* inRecord) {
  uint8_t ownBuffer[kProjectConverterTransferBufferSize];
  uint8_t before[kProjectConverterTransferBufferSize];
  /* Falls back to a local buffer, so the writes can still be made when the host's record brings no
     transfer buffer. */
  uint8_t* buffer = inRecord->transferBuffer != NULL ? inRecord->transferBuffer : ownBuffer;
  size_t calls = 0;

  size_t probeCount = gState.writeProbes.size / sizeof(ScriptedWriteProbe);
  const ScriptedWriteProbe* probes = (const ScriptedWriteProbe*)gState.writeProbes.data;
  for (size_t i = 0; i < probeCount; ++i) {
    const ScriptedWriteProbe* probe = &probes[i];
    /* The host gets the probe's length unchanged, even when it is negative or too large. Only the
       bytes copied here are limited, first to the buffer and then to the open data there is. */
    size_t fill = probe->length > 0 ? (size_t)probe->length : 0;
    if (fill > kProjectConverterTransferBufferSize) fill = kProjectConverterTransferBufferSize;
    if (fill > gState.openData.size) fill = gState.openData.size;
    PrepareBuffer(buffer, before, gState.openData.data, fill);
    uint8_t* passed = probe->nullBuffer ? NULL : (gState.probeBuffer != NULL ? gState.probeBuffer : buffer);
    int32_t status =
        inSuite->WriteProjectData(probe->nullConverter ? NULL : inRecord->converter, probe->length, passed);
    /* A probe buffer is recorded as kScriptedBufferOther without being read, because the test may
       have chosen memory that cannot be read. */
    AppendCall(&gState.writeProbeCalls, status, probe->length, 0,
               passed == NULL     ? kScriptedBufferNone
               : passed != buffer ? kScriptedBufferOther
                                  : WriteBufferState(buffer, before));
  }

  /* Without scripted sizes the data goes out in full buffers, with a shorter last piece. */
  static const int32_t kDefaultPiece = kProjectConverterTransferBufferSize;
  const int32_t* pieces = &kDefaultPiece;
  size_t pieceCount = 1;
  if (gState.writePieces.size > 0) {
    pieces = (const int32_t*)gState.writePieces.data;
    pieceCount = gState.writePieces.size / sizeof(int32_t);
  }

  size_t offset = 0;
  size_t pieceIndex = 0;
  /* The call cap ends the loop when the offset stands still, as it does when writes keep failing
     with keepGoing set or when a piece of 0 is accepted. */
  while (offset < gState.openData.size && calls < kScriptedSuiteCallCap) {
    size_t remaining = gState.openData.size - offset;
    /* The sizes are used in rotation. With pieces of 10 and 20 and 45 bytes of data, the lengths
       are 10, 20, 10 and then 5, the last one trimmed from 20. */
    int32_t piece = pieces[pieceIndex % pieceCount];
    ++pieceIndex;
    int32_t length = piece;
    /* Only a size within the valid range is trimmed to what is left. One that is zero, negative or
       larger than the buffer is passed on as scripted, so the test sees how the host answers it. */
    if (piece >= 1 && piece <= kProjectConverterTransferBufferSize && (size_t)piece > remaining) {
      length = (int32_t)remaining;
    }
    size_t fill = length > 0 ? (size_t)length : 0;
    if (fill > kProjectConverterTransferBufferSize) fill = kProjectConverterTransferBufferSize;
    if (fill > remaining) fill = remaining;
    PrepareBuffer(buffer, before, gState.openData.data + offset, fill);
    int32_t status = inSuite->WriteProjectData(inRecord->converter, length, buffer);
    ++calls;
    AppendCall(&gState.writeCalls, status, length, 0, WriteBufferState(buffer, before));
    /* The offset moves on success alone. After a failure with keepGoing set, the same data is
       offered again with the next size in the rotation. */
    if (status == 0) {
      offset += fill;
    } else if (!gState.keepGoing) {
      break;
    }
  }
}

/* Runs the read probes, then reads to the end of the data. The probes use the same converter
   handle, so whatever the host delivers to a successful probe is logged as a probe call and does
   not enter readBytes. */
static void ReadSaveData(const ProjectConverterSuite* inSuite, ProjectConverterConvertRec* inRecord) {
  uint8_t ownBuffer[kProjectConverterTransferBufferSize];
  uint8_t before[kProjectConverterTransferBufferSize];
  uint8_t* buffer = inRecord->transferBuffer != NULL ? inRecord->transferBuffer : ownBuffer;

  size_t probeCount = gState.readProbes.size / sizeof(ScriptedReadProbe);
  const ScriptedReadProbe* probes = (const ScriptedReadProbe*)gState.readProbes.data;
  for (size_t i = 0; i < probeCount; ++i) {
    const ScriptedReadProbe* probe = &probes[i];
    /* more and count start at marker values, so the log shows whether the host wrote to them. With
       a null pointer scripted, the marker is what gets logged. */
    uint8_t more = kScriptedUntouchedMore;
    int32_t count = kScriptedUntouchedCount;
    PrepareBuffer(buffer, before, NULL, 0);
    uint8_t* passed = probe->nullBuffer ? NULL : (gState.probeBuffer != NULL ? gState.probeBuffer : buffer);
    int32_t status = inSuite->ReadProjectData(probe->nullConverter ? NULL : inRecord->converter,
                                              probe->nullMore ? NULL : &more, probe->nullCount ? NULL : &count, passed);
    AppendCall(&gState.readProbeCalls, status, count, more,
               passed == NULL     ? kScriptedBufferNone
               : passed != buffer ? kScriptedBufferOther
                                  : ReadBufferState(buffer, count));
  }

  /* The loop a plug-in is meant to run, then any extra calls asked for. */
  size_t calls = 0;
  int32_t extra = 0;
  int ended = 0;
  /* The cap covers the ordinary reads and the extra ones together, so a host that keeps reporting
     more data cannot hold the test here forever. */
  while (calls < kScriptedSuiteCallCap) {
    if (ended) {
      /* With extraReads at 2, two more calls follow the one that ended the data, and the third
         time round leaves the loop. */
      if (extra >= gState.extraReads) break;
      ++extra;
    }
    uint8_t more = kScriptedUntouchedMore;
    int32_t count = kScriptedUntouchedCount;
    PrepareBuffer(buffer, before, NULL, 0);
    int32_t status = inSuite->ReadProjectData(inRecord->converter, &more, &count, buffer);
    ++calls;
    AppendCall(&gState.readCalls, status, count, more, ReadBufferState(buffer, count));
    /* A failed read or a count outside the buffer adds nothing, so a wrong count from the host
       cannot make the copy run past the buffer. */
    if (status == 0 && count > 0 && count <= kProjectConverterTransferBufferSize) {
      BytesAppend(&gState.readBytes, buffer, (size_t)count);
    }
    /* A failure ends the data just as more == 0 does. The flag is not cleared again, so an extra
       read that reports more data does not restart the loop. */
    if (status != 0 || more == 0) ended = 1;
  }
}

/* Selectors 2 and 4: acquire the suite, move the data, release it. */
static void Convert(int32_t inSelector, ProjectConverterConvertRec* inRecord) {
  SelectorRecording* recording = &gState.recordings[inSelector];
  /* Both statuses go back to the marker first; after an early return below they show how far this
     conversion got, not the result of the one before. */
  recording->lookupStatus = kScriptedNoLookup;
  recording->releaseStatus = kScriptedNoLookup;
  /* Clears the lists of this direction only, so the calls recorded for an open are still there
     after a save. */
  if (inSelector == kSelectorOpen) {
    BytesClear(&gState.writeProbeCalls);
    BytesClear(&gState.writeCalls);
  } else {
    BytesClear(&gState.readProbeCalls);
    BytesClear(&gState.readCalls);
    BytesClear(&gState.readBytes);
  }
  if (gState.skipSuite) return;
  const ZRBasicSuite* basic = BasicSuiteOf(inRecord->services);
  const ProjectConverterSuite* suite = AcquireConverterSuite(recording, basic);
  if (suite == NULL) return;
  if (inSelector == kSelectorOpen) {
    /* When the table lacks the function, no data moves, but the suite is still released below
       because it was acquired. */
    if (suite->WriteProjectData != NULL) WriteOpenData(suite, inRecord);
  } else {
    if (suite->ReadProjectData != NULL) ReadSaveData(suite, inRecord);
  }
  ReleaseConverterSuite(recording, basic);
}

/* services is null for a null record and for kSelectorGetInfo, so a text scripted for those goes
   nowhere. The text handed over includes its NUL. */
static void SetErrorText(int32_t inSelector, const ProjectConverterServicesRec* inServices) {
  SelectorScript* script = &gState.scripts[inSelector];
  if (!script->hasErrorText) return;
  const ProjectConverterHostFuncs* funcs = TestHostFuncs(inServices);
  if (funcs != NULL && funcs->SetSDKErrorString != NULL) {
    funcs->SetSDKErrorString((const ProjectConverterChar16*)script->errorText.data);
  }
}

/* ---- the entry point -------------------------------------------------------------- */

PROJECT_CONVERTER_ENTRY(selector, record) {
  EnsureInitialized();
  /* Logged before the range check, so selectors this plug-in has no slot for still show up in
     Scripted_Selectors. */
  BytesAppend(&gState.selectors, &selector, sizeof selector);
  if (!IsSlot(selector)) return kResultError;

  SelectorScript* script = &gState.scripts[selector];
  SelectorRecording* recording = &gState.recordings[selector];
  ++recording->calls;
  recording->recordWasNull = record == NULL;
  BytesClear(&recording->record);
  /* Copied before anything is written to the record, so the test sees what the host passed and not
     the plug-in's answers. */
  if (record != NULL) BytesAppend(&recording->record, record, RecordSize(selector));

  /* Comes after the call and the record are noted, so both can be read back even when the fault
     cuts the call short. */
  if (script->faultKind != kFaultNone && script->faultPoint == kScriptedFaultOnEntry) {
    TestRaiseFault(script->faultKind);
  }

  const ProjectConverterServicesRec* services = NULL;
  if (record != NULL) {
    switch (selector) {
      case kSelectorGetInfo:
        if (gState.hasInfo) memcpy(record, &gState.info, sizeof gState.info);
        break;
      case kSelectorOpenSetup:
      case kSelectorSaveSetup: {
        ProjectConverterSetupRec* setup = (ProjectConverterSetupRec*)record;
        services = setup->services;
        RecordFilePath(recording, setup->filePath);
        RecordHostFuncs(recording, services);
        HandBackSetupData(selector, setup);
        break;
      }
      case kSelectorOpen:
      case kSelectorSave: {
        ProjectConverterConvertRec* convert = (ProjectConverterConvertRec*)record;
        services = convert->services;
        RecordFilePath(recording, convert->filePath);
        RecordHostFuncs(recording, services);
        TakeIncomingSetupData(recording, services, convert->setupData);
        Convert(selector, convert);
        break;
      }
      default:
        break;
    }
  }
  /* Must follow the switch, which is where services is found, and comes before the second fault
     point, so a host can have the text when the fault hits. */
  SetErrorText(selector, services);

  if (script->faultKind != kFaultNone && script->faultPoint == kScriptedFaultBeforeReturn) {
    TestRaiseFault(script->faultKind);
  }
  /* The scripted value is returned whatever happened above; failures of the suite or the allocator
     show up in the recordings alone. */
  return script->result;
}

/* ---- scripting ---------------------------------------------------------------------- */

void Scripted_Reset(void) { ResetState(); }

/* Keeps a copy of the record. Null takes the script away again, and the host's record is then left
   as it came. */
void Scripted_SetInfo(const ProjectConverterInfoRec* inInfo) {
  EnsureInitialized();
  gState.hasInfo = inInfo != NULL;
  if (inInfo != NULL) memcpy(&gState.info, inInfo, sizeof gState.info);
}

void Scripted_SetResult(int32_t inSelector, int32_t inResult) {
  EnsureInitialized();
  if (IsSlot(inSelector)) gState.scripts[inSelector].result = inResult;
}

/* Stores the values unchecked; the entry point compares them when the selector runs. kFaultNone
   switches the fault off again. */
void Scripted_SetFault(int32_t inSelector, int32_t inKind, int32_t inPoint) {
  EnsureInitialized();
  if (!IsSlot(inSelector)) return;
  gState.scripts[inSelector].faultKind = inKind;
  gState.scripts[inSelector].faultPoint = inPoint;
}

void Scripted_SetErrorText(int32_t inSelector, const uint16_t* inText) {
  EnsureInitialized();
  if (!IsSlot(inSelector)) return;
  SelectorScript* script = &gState.scripts[inSelector];
  BytesClear(&script->errorText);
  script->hasErrorText = inText != NULL;
  if (inText == NULL) return;
  size_t length = 0;
  while (inText[length] != 0) ++length;
  /* The added 1 stores the NUL as well, since the host gets this buffer as a terminated string. An
     empty text is therefore 2 bytes and differs from no text. */
  BytesAppend(&script->errorText, inText, (length + 1) * sizeof(uint16_t));
}

/* A null inBytes with a size scripts a block of that many zero bytes. A size of 0 scripts an empty
   block; Scripted_ClearSetupData is the way to script none. */
void Scripted_SetSetupData(int32_t inSelector, const void* inBytes, uint32_t inSize) {
  EnsureInitialized();
  if (!IsSlot(inSelector)) return;
  SelectorScript* script = &gState.scripts[inSelector];
  script->hasSetupData = 1;
  BytesSet(&script->setupData, inBytes, inSize);
}

void Scripted_ClearSetupData(int32_t inSelector) {
  EnsureInitialized();
  if (!IsSlot(inSelector)) return;
  gState.scripts[inSelector].hasSetupData = 0;
  BytesClear(&gState.scripts[inSelector].setupData);
}

void Scripted_SetOpenData(const void* inBytes, size_t inSize) {
  EnsureInitialized();
  BytesSet(&gState.openData, inBytes, inSize);
}

/* A count of 0 brings back the default of full buffers. inKeepGoing decides whether the write loop
   goes on after a failed call. */
void Scripted_SetWritePieces(const int32_t* inSizes, size_t inCount, int32_t inKeepGoing) {
  EnsureInitialized();
  BytesSet(&gState.writePieces, inSizes, inCount * sizeof(int32_t));
  gState.keepGoing = inKeepGoing;
}

void Scripted_SetWriteProbes(const ScriptedWriteProbe* inProbes, size_t inCount) {
  EnsureInitialized();
  BytesSet(&gState.writeProbes, inProbes, inCount * sizeof(ScriptedWriteProbe));
}

void Scripted_SetReadProbes(const ScriptedReadProbe* inProbes, size_t inCount) {
  EnsureInitialized();
  BytesSet(&gState.readProbes, inProbes, inCount * sizeof(ScriptedReadProbe));
}

/* The memory is not copied, so it must stay valid until the probes have run. Null goes back to the
   ordinary transfer buffer, and so does a reset. */
void Scripted_SetProbeBuffer(void* inBuffer) {
  EnsureInitialized();
  gState.probeBuffer = (uint8_t*)inBuffer;
}

void Scripted_SetExtraReads(int32_t inCount) {
  EnsureInitialized();
  gState.extraReads = inCount;
}

void Scripted_SetSkipSuite(int32_t inSkip) {
  EnsureInitialized();
  gState.skipSuite = inSkip;
}

/* ---- reading back -------------------------------------------------------------------- */

const int32_t* Scripted_Selectors(size_t* outCount) {
  EnsureInitialized();
  *outCount = gState.selectors.size / sizeof(int32_t);
  /* Points into the live buffer: a later call of the entry point can move it and a reset frees it.
     It can be null when the count is 0. */
  return (const int32_t*)gState.selectors.data;
}

int32_t Scripted_CallCount(int32_t inSelector) {
  EnsureInitialized();
  return IsSlot(inSelector) ? gState.recordings[inSelector].calls : 0;
}

size_t Scripted_LastRecord(int32_t inSelector, const void** outBytes) {
  EnsureInitialized();
  *outBytes = NULL;
  if (!IsSlot(inSelector)) return 0;
  const Bytes* record = &gState.recordings[inSelector].record;
  *outBytes = record->data;
  return record->size;
}

int32_t Scripted_LastRecordWasNull(int32_t inSelector) {
  EnsureInitialized();
  return IsSlot(inSelector) ? gState.recordings[inSelector].recordWasNull : 0;
}

const uint16_t* Scripted_LastFilePath(int32_t inSelector, size_t* outCount) {
  EnsureInitialized();
  *outCount = 0;
  if (!IsSlot(inSelector) || !gState.recordings[inSelector].hasFilePath) return NULL;
  const Bytes* path = &gState.recordings[inSelector].filePath;
  *outCount = path->size / sizeof(uint16_t);
  /* A non-null result for an empty path, so it differs from no path. */
  static const uint16_t kEmpty[1] = {0};
  /* An empty path may have no data pointer, so a static empty string stands in for it and null
     keeps the meaning of no path. */
  return path->size > 0 ? (const uint16_t*)path->data : kEmpty;
}

size_t Scripted_LastHostFuncs(int32_t inSelector, const void** outBytes, uint32_t* outBlockSize) {
  EnsureInitialized();
  *outBytes = NULL;
  *outBlockSize = 0;
  if (!IsSlot(inSelector) || !gState.recordings[inSelector].hasHostFuncs) return 0;
  const SelectorRecording* recording = &gState.recordings[inSelector];
  *outBytes = recording->hostFuncs.data;
  *outBlockSize = recording->hostFuncsBlockSize;
  return recording->hostFuncs.size;
}

int64_t Scripted_LastIncomingSetupData(int32_t inSelector, const void** outBytes) {
  EnsureInitialized();
  *outBytes = NULL;
  if (!IsSlot(inSelector)) return -1;
  const SelectorRecording* recording = &gState.recordings[inSelector];
  *outBytes = recording->incomingSetup.data;
  /* Returns -1 when no block came in, and otherwise the size the host's library reported, which is
     also the number of bytes copied unless memory ran out. */
  return recording->incomingSetupSize;
}

int32_t Scripted_LastSetupDataHandedBack(int32_t inSelector) {
  EnsureInitialized();
  return IsSlot(inSelector) ? gState.recordings[inSelector].setupHandedBack : 0;
}

void* Scripted_LastSetupDataBlock(int32_t inSelector) {
  EnsureInitialized();
  return IsSlot(inSelector) ? gState.recordings[inSelector].setupBlock : NULL;
}

int32_t Scripted_SuiteLookupStatus(int32_t inSelector) {
  EnsureInitialized();
  return IsSlot(inSelector) ? gState.recordings[inSelector].lookupStatus : kScriptedNoLookup;
}

int32_t Scripted_SuiteReleaseStatus(int32_t inSelector) {
  EnsureInitialized();
  return IsSlot(inSelector) ? gState.recordings[inSelector].releaseStatus : kScriptedNoLookup;
}

/* Shared by the four lists of suite calls. The result points into the recording, so it holds until
   the next conversion in that direction or a reset. */
static const ScriptedSuiteCall* CallsOf(const Bytes* inCalls, size_t* outCount) {
  *outCount = inCalls->size / sizeof(ScriptedSuiteCall);
  return (const ScriptedSuiteCall*)inCalls->data;
}

const ScriptedSuiteCall* Scripted_WriteProbeCalls(size_t* outCount) {
  EnsureInitialized();
  return CallsOf(&gState.writeProbeCalls, outCount);
}

const ScriptedSuiteCall* Scripted_WriteCalls(size_t* outCount) {
  EnsureInitialized();
  return CallsOf(&gState.writeCalls, outCount);
}

const ScriptedSuiteCall* Scripted_ReadProbeCalls(size_t* outCount) {
  EnsureInitialized();
  return CallsOf(&gState.readProbeCalls, outCount);
}

const ScriptedSuiteCall* Scripted_ReadCalls(size_t* outCount) {
  EnsureInitialized();
  return CallsOf(&gState.readCalls, outCount);
}

const uint8_t* Scripted_ReadBytes(size_t* outCount) {
  EnsureInitialized();
  *outCount = gState.readBytes.size;
  return gState.readBytes.data;
}

/* A nonzero answer means some script or recording since the last reset is incomplete, so the other
   results should not be relied on. */
int32_t Scripted_OutOfMemory(void) {
  EnsureInitialized();
  return gOutOfMemory;
}
