// Ten thousand faults in a row, through every selector and every fault
// kind in turn, on one thread: whatever a fault leaves behind (a block, a
// descriptor, a mapping, a guard frame) would add up to something that
// shows.

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FaultFixture.h"
#include "Faults.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

constexpr int kFaults = 10000;

// Runs the body on a thread of its own with a small stack, so that a stack
// overflow costs a quarter of a megabyte rather than the main thread's
// eight.
void RunOnSmallStack(void (*inBody)(void*), void* inArg) {
  struct Start {
    void (*body)(void*);
    void* arg;
  } start{inBody, inArg};
  pthread_attr_t attributes;
  ASSERT_EQ(0, pthread_attr_init(&attributes));
  ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, 256 * 1024));
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(
                   &thread, &attributes,
                   [](void* inStart) -> void* {
                     Start* s = static_cast<Start*>(inStart);
                     s->body(s->arg);
                     return nullptr;
                   },
                   &start));
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(0, pthread_join(thread, nullptr));
}

struct Figures {
  int64_t heap;
  int64_t resident;
  std::size_t files;
  std::size_t regions;
  int64_t memoryBlocks;
  int64_t frameworkBlocks;
};

Figures Measure() {
  return Figures{HeapBytesInUse(),
                 ResidentBytes(),
                 OpenFileCount(),
                 MappedRegionCount(),
                 refhost::LiveMemoryBlocks(),
                 refhost::LiveFrameworkBlocks()};
}

class RepeatedFaults : public FaultFixture {
 protected:
  // One fault of the kind in the selector, through the module and a
  // converter as in use; false (with a failure recorded) when it did not
  // end as a handled plug-in fault.
  bool FaultOnce(int32_t inSelector, const FaultKind& inFault) {
    ResetHost();
    Declare(Declared::kOpenAndSave, inSelector == kSelectorOpenSetup, inSelector == kSelectorSaveSetup);
    mPlugin->SetOpenData(mBytes);
    const bool faultOnQuery = inSelector == kSelectorGetInfo;
    if (faultOnQuery) mPlugin->SetFault(kSelectorGetInfo, inFault.kind);
    ML::ProjectConverterModuleRef module = NewModule();
    bool failed = module->IsUnusable();
    if (!faultOnQuery) {
      mPlugin->SetFault(inSelector, inFault.kind);
      ML::IProjectConverterRef converter = NewConverter(module);
      UTF16String error;
      switch (inSelector) {
        case kSelectorOpenSetup:
        case kSelectorOpen:
          failed = Open(*converter, error) == -1;
          break;
        case kSelectorSaveSetup:
        case kSelectorSave:
          failed = Save(*converter, mSource, error) == -1;
          break;
        default:
          failed = true;  // the module's destruction below
          break;
      }
    }
    module.reset();
    const std::vector<refhost::CrashReport> reports = refhost::CrashReports();
    const bool oneReport = reports.size() == 1 && refhost::LastFilterCode() == inFault.code;
    EXPECT_TRUE(failed && oneReport) << "selector " << inSelector << ", " << inFault.name << ": " << reports.size()
                                     << " reports";
    return failed && oneReport;
  }

 public:
  // Every selector with every kind, in turn, inCount times.
  void FaultRepeatedly(int inCount) {
    const std::vector<FaultKind>& kinds = FaultKinds();
    static const int32_t kSelectors[] = {kSelectorGetInfo,   kSelectorOpenSetup, kSelectorOpen,
                                         kSelectorSaveSetup, kSelectorSave,      kSelectorShutdown};
    for (int i = 0; i < inCount; ++i) {
      const int32_t selector = kSelectors[i % 6];
      const FaultKind& fault = kinds[(i / 6) % kinds.size()];
      if (!FaultOnce(selector, fault)) {
        ADD_FAILURE() << "fault " << i;
        return;
      }
      ++mDone;
    }
  }

  std::vector<uint8_t> mBytes;
  UTF16String mSource;
  int mDone = 0;
};

TEST_F(RepeatedFaults, TenThousandFaultsKeepMemoryDescriptorsAndMappingsLevel) {
  mBytes = AwkwardBytes(1500, 7);
  mSource = WriteSource("source.bin", mBytes);

  struct Run {
    RepeatedFaults* test;
    Figures before;
    Figures after;
  } run{this, {}, {}};
  RunOnSmallStack(
      [](void* inRun) {
        Run& r = *static_cast<Run*>(inRun);
        // Long enough for every buffer, cache and lazily made object of the
        // thread and the host to be in place before measuring.
        r.test->FaultRepeatedly(6 * 6 * 4);
        r.before = Measure();
        r.test->FaultRepeatedly(kFaults);
        r.after = Measure();
      },
      &run);
  ASSERT_EQ(6 * 6 * 4 + kFaults, mDone);

  const Figures& before = run.before;
  const Figures& after = run.after;
  // One lost block per fault would be 10000 blocks: far past these bounds.
  EXPECT_LT(after.heap - before.heap, 64 * 1024) << "heap bytes in use grew";
  if (!SanitizerManagesMemory()) {
    EXPECT_LT(after.resident - before.resident, 8 * 1024 * 1024) << "resident size grew";
    EXPECT_LE(after.regions, before.regions + 8) << "mapped regions";
  }
  EXPECT_EQ(before.files, after.files) << "open descriptors";
  EXPECT_EQ(before.memoryBlocks, after.memoryBlocks) << "memory-library blocks";
  EXPECT_EQ(before.frameworkBlocks, after.frameworkBlocks) << "framework blocks";
  RecordProperty("HeapGrowthBytes", std::to_string(after.heap - before.heap));
  RecordProperty("ResidentGrowthBytes", std::to_string(after.resident - before.resident));
  RecordProperty("MappedRegionGrowth",
                 std::to_string(static_cast<int64_t>(after.regions) - static_cast<int64_t>(before.regions)));
}

}  // namespace
}  // namespace keelson_test
