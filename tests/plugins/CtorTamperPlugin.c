/* A converter whose library constructor puts SIGSEGV's action back to the
 * default, as a careless runtime's start-up might, and which faults when
 * it opens. */

#include <signal.h>
#include <stddef.h>
#include <string.h>

#include "Faults.h"
#include "ProjectConverterPlugin.h"

__attribute__((constructor)) static void ResetSegvAtLoad(void) { signal(SIGSEGV, SIG_DFL); }

static void SetText(ProjectConverterChar16* outField, const char* inText) {
  for (size_t i = 0; inText[i] != '\0' && i < kProjectConverterTextUnits; ++i)
    outField[i] = (ProjectConverterChar16)inText[i];
}

PROJECT_CONVERTER_ENTRY(selector, record) {
  if (selector == kSelectorGetInfo && record != NULL) {
    ProjectConverterInfoRec* info = (ProjectConverterInfoRec*)record;
    info->canOpen = 1;
    SetText(info->openFormatDescription, "Tampering project");
    SetText(info->openSupportedExtensions, "tamper");
    SetText(info->openDisplayName, "Tamperer");
  }
  if (selector == kSelectorOpen) TestRaiseFault(kFaultNullWrite);
  return kResultSuccess;
}
