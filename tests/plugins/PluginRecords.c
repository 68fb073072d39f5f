/*
 * Turns byte text into 16-bit units for the host's text fields and error text. Both setters share
 * one converter that leaves room for the NUL, and the error text is built in a stack buffer of 256
 * units before the host gets it.
 */
#include "PluginRecords.h"

#include <stddef.h>

/* Up to inUnits - 1 units of inText, then a NUL. */
static void Widen(ProjectConverterChar16* outText, size_t inUnits, const char* inText) {
  const unsigned char* text = (const unsigned char*)inText;
  size_t n = 0;
  for (size_t i = 0; text[i] != '\0' && n + 1 < inUnits; ++n) {
    /* The tests run left to right, so a NUL inside a cut-off sequence fails them before a later
       byte is read. The bytes C3 A9 give (3 << 6) | 0x29, which is 0xE9. */
    if ((text[i] & 0xE0) == 0xC0 && (text[i + 1] & 0xC0) == 0x80) {
      outText[n] = (ProjectConverterChar16)(((text[i] & 0x1F) << 6) | (text[i + 1] & 0x3F));
      i += 2;
    } else if ((text[i] & 0xF0) == 0xE0 && (text[i + 1] & 0xC0) == 0x80 && (text[i + 2] & 0xC0) == 0x80) {
      outText[n] =
          (ProjectConverterChar16)(((text[i] & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F));
      i += 3;
    } else {
      outText[n] = text[i++];
    }
  }
  outText[n] = 0;
}

void TestSetText(ProjectConverterChar16* outField, const char* inText) {
  Widen(outField, kProjectConverterTextUnits, inText);
}

const ProjectConverterHostFuncs* TestHostFuncs(const ProjectConverterServicesRec* inServices) {
  return inServices != NULL ? (const ProjectConverterHostFuncs*)inServices->hostFuncs : NULL;
}

void TestSetErrorText(const ProjectConverterServicesRec* inServices, const char* inText) {
  const ProjectConverterHostFuncs* funcs = TestHostFuncs(inServices);
  if (funcs == NULL || funcs->SetSDKErrorString == NULL) return;
  ProjectConverterChar16 wide[256];
  Widen(wide, sizeof wide / sizeof wide[0], inText);
  funcs->SetSDKErrorString(wide);
}
