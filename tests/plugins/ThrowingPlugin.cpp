// A C++ converter whose selector 0 lets an exception out: a standard one,
// or (built with THROW_NON_STANDARD) one of no standard type.
#include <stdexcept>

#include "ProjectConverterPlugin.h"

namespace {

struct NotAStandardException {
  int code;
};

}  // namespace

PROJECT_CONVERTER_ENTRY(selector, record) {
  (void)record;
  if (selector == kSelectorGetInfo) {
#if defined(THROW_NON_STANDARD)
    throw NotAStandardException{7};
#else
    throw std::runtime_error("thrown from selector 0");
#endif
  }
  return kResultError;
}
