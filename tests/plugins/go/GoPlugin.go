// A converter plug-in written in Go and built as a c-shared library: the Go
// runtime inside it handles its own faults with a SIGSEGV handler of its
// own, and a nil dereference becomes a panic the plug-in recovers from.
//
// It opens *.gotest files: the open first dereferences a nil pointer and
// recovers, then hands over "recovered: " and the file's bytes. Whether the
// host let the runtime see its own fault is in the result: without it the
// fault is the plug-in's crash.
package main

/*
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ProjectConverterPlugin.h"

static void SetText(ProjectConverterChar16* outField, const char* inText) {
  size_t i = 0;
  for (; inText[i] != '\0' && i + 1 < kProjectConverterTextUnits; ++i)
    outField[i] = (ProjectConverterChar16)(unsigned char)inText[i];
  outField[i] = 0;
}

static void FillInfo(void* inRecord) {
  ProjectConverterInfoRec* info = (ProjectConverterInfoRec*)inRecord;
  info->canOpen = 1;
  SetText(info->openFormatDescription, "Go test project");
  SetText(info->openSupportedExtensions, "gotest");
  SetText(info->openDisplayName, "Go");
  info->openPriority = 1;
}

// The record's file path as UTF-8 bytes for the ASCII paths the tests use;
// malloc'd, freed by the caller.
static char* FilePath(void* inRecord) {
  const ProjectConverterChar16* path = ((ProjectConverterConvertRec*)inRecord)->filePath;
  size_t n = 0;
  while (path[n] != 0) ++n;
  char* text = (char*)malloc(n + 1);
  if (text == NULL) return NULL;
  for (size_t i = 0; i < n; ++i) text[i] = (char)path[i];
  text[n] = '\0';
  return text;
}

// Hands inSize bytes to the host in pieces; 0 when all were taken.
static int32_t WriteAll(void* inRecord, const char* inBytes, int32_t inSize) {
  ProjectConverterConvertRec* record = (ProjectConverterConvertRec*)inRecord;
  const ZRBasicSuite* basic = record->services->getBasicSuite();
  const void* table = NULL;
  if (basic == NULL || basic->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, 1, &table) != 0 || table == NULL) return -1;
  const ProjectConverterSuite* suite = (const ProjectConverterSuite*)table;
  int32_t status = 0;
  for (int32_t at = 0; at < inSize && status == 0; at += 1024) {
    const int32_t piece = inSize - at > 1024 ? 1024 : inSize - at;
    memcpy(record->transferBuffer, inBytes + at, (size_t)piece);
    status = suite->WriteProjectData(record->converter, piece, record->transferBuffer);
  }
  basic->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, 1);
  return status;
}
*/
import "C"

import (
	"os"
	"unsafe"
)

type node struct{ next *node }

var chain *node

// A nil dereference the Go runtime turns into a panic; recovered here.
func recoverFromNilDereference() (recovered bool) {
	defer func() {
		if recover() != nil {
			recovered = true
		}
	}()
	chain.next = nil // chain is nil: SIGSEGV in Go code
	return false
}

//export xProjectConverterEntry
func xProjectConverterEntry(selector C.int32_t, record unsafe.Pointer) C.int32_t {
	switch selector {
	case C.kSelectorGetInfo:
		if record != nil {
			C.FillInfo(record)
		}
	case C.kSelectorOpen:
		if !recoverFromNilDereference() {
			return C.kResultError
		}
		path := C.FilePath(record)
		if path == nil {
			return C.kResultError
		}
		bytes, err := os.ReadFile(C.GoString(path))
		C.free(unsafe.Pointer(path))
		if err != nil {
			return C.kResultError
		}
		project := append([]byte("recovered: "), bytes...)
		if C.WriteAll(record, (*C.char)(unsafe.Pointer(&project[0])), C.int32_t(len(project))) != 0 {
			return C.kResultError
		}
	}
	return C.kResultSuccess
}

func main() {}
