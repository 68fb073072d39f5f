// A plug-in whose author forgot extern "C": the entry point is exported
// under its C++ name, so the host finds no xProjectConverterEntry.
#include <cstdint>

#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    int32_t xProjectConverterEntry(int32_t inSelector, void* inRecord) {
  (void)inRecord;
  return inSelector == 0 ? 0 : -1;
}
