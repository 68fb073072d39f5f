// The host's filter function, defined once more in the test program: the
// module's call binds to this one, which asks the host's own (found next in
// the lookup order) and then answers from the script, if one is set. Runs
// inside the signal handler: atomics and plain stores only.
//
// Windows has no such interposition: there the module's objects in this
// program call the host's filter through the program's import table, and
// the table's slot is pointed at the scripted filter while the program
// starts.
#include "FilterScript.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "velmar/utility/exceptions/SEHFilter.h"

namespace keelson_test {
namespace {

using FilterFunction = int32_t (*)(uint32_t, const char*, uint32_t, const char*);

#if defined(_WIN32)
int32_t ScriptedFilter(uint32_t inCode, const char* inSourceFile, uint32_t inLine, const char* inFunctionName);
}  // namespace
}  // namespace keelson_test

// The import slot of velmar::utility::exceptions::
// InternalHiddenFilterWindowsSEHException(unsigned, const char*, unsigned, const char*).
extern "C" keelson_test::FilterFunction
    __imp__ZN6velmar7utility10exceptions39InternalHiddenFilterWindowsSEHExceptionEjPKcjS3_;

namespace keelson_test {
namespace {

FilterFunction HostFilter() {
  FilterFunction* slot = &__imp__ZN6velmar7utility10exceptions39InternalHiddenFilterWindowsSEHExceptionEjPKcjS3_;
  const FilterFunction host = *slot;
  DWORD protection = 0;
  if (host == nullptr || !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
    std::fprintf(stderr, "the host's fault filter could not be replaced\n");
    std::abort();
  }
  *slot = &ScriptedFilter;
  VirtualProtect(slot, sizeof *slot, protection, &protection);
  FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
  return host;
}
#else
FilterFunction HostFilter() {
  // The Itanium-ABI name of velmar::utility::exceptions::
  // InternalHiddenFilterWindowsSEHException(unsigned, const char*, unsigned, const char*).
  void* found = dlsym(RTLD_NEXT, "_ZN6velmar7utility10exceptions39InternalHiddenFilterWindowsSEHExceptionEjPKcjS3_");
  if (found == nullptr) {
    std::fprintf(stderr, "the host's fault filter was not found\n");
    std::abort();
  }
  return reinterpret_cast<FilterFunction>(found);
}
#endif

// Resolved while the program starts, never inside the handler.
const FilterFunction gHostFilter = HostFilter();

constexpr int kMaxAnswers = 8;
int32_t gAnswers[kMaxAnswers];
std::atomic<int> gAnswerCount{0};
std::atomic<int> gNextAnswer{0};

std::atomic<uint32_t> gLastCode{0};
std::atomic<const char*> gLastFile{nullptr};
std::atomic<uint32_t> gLastLine{0};
std::atomic<const char*> gLastFunction{nullptr};

}  // namespace

void ScriptFilterAnswers(std::initializer_list<int32_t> inAnswers) {
  gAnswerCount.store(0);
  int count = 0;
  for (int32_t answer : inAnswers) {
    if (count < kMaxAnswers) gAnswers[count++] = answer;
  }
  gNextAnswer.store(0);
  gAnswerCount.store(count);
}

void ClearFilterScript() {
  gAnswerCount.store(0);
  gNextAnswer.store(0);
}

FilterArguments LastFilterArguments() {
  const char* file = gLastFile.load();
  const char* function = gLastFunction.load();
  return FilterArguments{gLastCode.load(), file != nullptr ? file : "", gLastLine.load(),
                         function != nullptr ? function : ""};
}

}  // namespace keelson_test

namespace keelson_test {
namespace {

int32_t ScriptedFilter(uint32_t inCode, const char* inSourceFile, uint32_t inLine, const char* inFunctionName) {
  gLastCode.store(inCode);
  gLastFile.store(inSourceFile);
  gLastLine.store(inLine);
  gLastFunction.store(inFunctionName);
  const int32_t hostAnswer = gHostFilter(inCode, inSourceFile, inLine, inFunctionName);
  const int next = gNextAnswer.fetch_add(1);
  if (next < gAnswerCount.load()) return gAnswers[next];
  return hostAnswer;
}

}  // namespace
}  // namespace keelson_test

#if !defined(_WIN32)
namespace velmar {
namespace utility {
namespace exceptions {

int32_t InternalHiddenFilterWindowsSEHException(uint32_t inCode, const char* inSourceFile, uint32_t inLine,
                                                const char* inFunctionName) {
  return keelson_test::ScriptedFilter(inCode, inSourceFile, inLine, inFunctionName);
}

}  // namespace exceptions
}  // namespace utility
}  // namespace velmar
#endif
