// A fault in the host's own code that the plug-in called back into: the
// suite functions take the plug-in's buffer on the framework's validity
// test, which only refuses the lowest 64 KiB, so a buffer in an
// inaccessible page passes it and faults inside the host. That is still
// inside the guarded call, and ends like a fault of the plug-in itself.

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FaultFixture.h"
#include "Quor/Services.h"
#include "refhost/TestHooks.h"
#include "velmar/utility/exceptions/SEHFilter.h"

namespace keelson_test {
namespace {

namespace sehf = velmar::utility::exceptions;

// Two pages above the first 64 KiB that nothing may read or write.
class InaccessiblePages {
 public:
#if defined(_WIN32)
  InaccessiblePages() : mSize(2 * 4096) {
    mAddress = VirtualAlloc(nullptr, mSize, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  }
  ~InaccessiblePages() {
    if (mAddress != nullptr) VirtualFree(mAddress, 0, MEM_RELEASE);
  }
  void* Address() const { return mAddress; }
#else
  InaccessiblePages() : mSize(2 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    mAddress = mmap(nullptr, mSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~InaccessiblePages() {
    if (mAddress != MAP_FAILED) munmap(mAddress, mSize);
  }
  void* Address() const { return mAddress == MAP_FAILED ? nullptr : mAddress; }
#endif
  InaccessiblePages(const InaccessiblePages&) = delete;
  InaccessiblePages& operator=(const InaccessiblePages&) = delete;

 private:
  std::size_t mSize;
  void* mAddress;
};

using HostCallbackFault = FaultFixture;

TEST_F(HostCallbackFault, BufferThatPassesTheValidityTestButFaultsEndsTheCallAsACrash) {
  InaccessiblePages pages;
  ASSERT_NE(nullptr, pages.Address());
  ASSERT_TRUE(Quor::IsValidAddress(pages.Address(), false));
  ASSERT_TRUE(Quor::IsValidAddress(pages.Address(), true));

  struct Case {
    const char* name;
    bool open;  // WriteProjectData during an open, else ReadProjectData during a save
  };
  for (const Case& c : {Case{"write during an open", true}, Case{"read during a save", false}}) {
    SCOPED_TRACE(c.name);
    ResetHost();
    Declare(Declared::kOpenAndSave);
    const std::vector<uint8_t> bytes = AwkwardBytes(3000, c.open ? 1 : 2);
    mPlugin->SetOpenData(bytes);
    const UTF16String source = WriteSource("source.bin", bytes);
    if (c.open) {
      mPlugin->SetWriteProbes({ScriptedWriteProbe{100, 0, 0}});
    } else {
      mPlugin->SetReadProbes({ScriptedReadProbe{0, 0, 0, 0}});
    }
    mPlugin->SetProbeBuffer(pages.Address());

    ML::ProjectConverterModuleRef module = NewModule();
    ML::IProjectConverterRef converter = NewConverter(module);
    auto run = [&](UTF16String& outError) {
      return c.open ? Open(*converter, outError) : Save(*converter, source, outError);
    };
    const std::size_t files = OpenFileCount();
    const int64_t blocks = refhost::LiveMemoryBlocks();

    UTF16String error;
    EXPECT_EQ(-1, run(error));
    EXPECT_EQ(refhost::ToUTF8(kSDKErrorText), refhost::ToUTF8(error));
    ExpectOneCrashReport(kOpenDisplayName, sehf::kExceptionAccessViolation);
    EXPECT_EQ(blocks, refhost::LiveMemoryBlocks());
    EXPECT_EQ(files, OpenFileCount());
    EXPECT_TRUE(mPlugin->WriteCalls().empty() && mPlugin->ReadCalls().empty()) << "the plug-in went on after the fault";

    // The same converter and plug-in, with a buffer the host can use: the
    // interrupted call left nothing half-appended.
    mPlugin->SetProbeBuffer(nullptr);
    mPlugin->SetWriteProbes({});
    mPlugin->SetReadProbes({});
    EXPECT_EQ(0, run(error));
    if (c.open) {
      std::string data;
      converter->GetConvertedData(data);
      EXPECT_TRUE(data == std::string(bytes.begin(), bytes.end()));
    } else {
      EXPECT_TRUE(mPlugin->ReadBytes() == bytes);
    }
    EXPECT_EQ(1u, refhost::CrashReports().size());
  }
}

}  // namespace
}  // namespace keelson_test
