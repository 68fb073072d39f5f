// Every selector a converter plug-in receives, with every kind of fault it
// can raise there: the call that sent it fails as a plug-in error, the user
// sees exactly one crash report under the module's name for the plug-in,
// the host goes on, and the next call to the same plug-in works.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "FaultFixture.h"
#include "Faults.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

const int32_t kSelectors[] = {kSelectorGetInfo,   kSelectorOpenSetup, kSelectorOpen,
                              kSelectorSaveSetup, kSelectorSave,      kSelectorShutdown};

using Cell = std::tuple<int32_t, FaultKind>;

class FaultMatrix : public FaultFixture, public ::testing::WithParamInterface<Cell> {
 protected:
  int32_t Selector() const { return std::get<0>(GetParam()); }
  const FaultKind& Fault() const { return std::get<1>(GetParam()); }

  // Selector 0: the module's query. A first query knows no name yet; a
  // query of a module that already knows the plug-in reports it by the
  // module's rule. Either way the module ends unusable and the next query
  // makes it usable again.
  void QueryCell(Declared inDeclared) {
    mPlugin->SetFault(kSelectorGetInfo, Fault().kind);
    ML::ProjectConverterModuleRef module = NewModule();
    EXPECT_TRUE(module->IsUnusable());
    ExpectOneCrashReport(UTF16String(), Fault().code);

    mPlugin->SetFault(kSelectorGetInfo, kFaultNone);
    module->QueryPluginInfo();
    EXPECT_FALSE(module->IsUnusable());
    EXPECT_EQ(1u, refhost::CrashReports().size());

    ResetHost();
    mPlugin->SetFault(kSelectorGetInfo, Fault().kind);
    module->QueryPluginInfo();
    EXPECT_TRUE(module->IsUnusable());
    ExpectOneCrashReport(ReportedName(inDeclared), Fault().code);
    // What the module knew stays.
    EXPECT_TRUE(module->CanSave());
    EXPECT_EQ(inDeclared == Declared::kOpenAndSave, module->CanOpen());

    mPlugin->SetFault(kSelectorGetInfo, kFaultNone);
    module->QueryPluginInfo();
    EXPECT_FALSE(module->IsUnusable());
    EXPECT_EQ(4, mPlugin->CallCount(kSelectorGetInfo));
  }

  // Selectors 1 to 4: an open or a save through a converter.
  void ConversionCell(Declared inDeclared) {
    const int32_t selector = Selector();
    const bool open = selector == kSelectorOpenSetup || selector == kSelectorOpen;
    const std::vector<uint8_t> bytes = AwkwardBytes(2500, static_cast<uint32_t>(selector));
    mPlugin->SetOpenData(bytes);
    const UTF16String source = WriteSource("source.bin", bytes);

    ML::ProjectConverterModuleRef module = NewModule();
    ASSERT_FALSE(module->IsUnusable());
    ML::IProjectConverterRef converter = NewConverter(module);
    auto run = [&](UTF16String& outError) {
      return open ? Open(*converter, outError) : Save(*converter, source, outError);
    };

    const std::size_t files = OpenFileCount();
    const int64_t blocks = refhost::LiveMemoryBlocks();
    mPlugin->SetFault(selector, Fault().kind);
    UTF16String error = u"left over";
    EXPECT_EQ(-1, run(error));
    EXPECT_EQ(refhost::ToUTF8(kSDKErrorText), refhost::ToUTF8(error));
    EXPECT_EQ(refhost::ToUTF8(module->GetErrorString()), refhost::ToUTF8(error));
    ExpectOneCrashReport(ReportedName(inDeclared), Fault().code);
    EXPECT_EQ(1, mPlugin->CallCount(selector));
    if (selector == kSelectorOpenSetup || selector == kSelectorSaveSetup) {
      EXPECT_EQ(0, mPlugin->CallCount(selector + 1)) << "a failed setup step went on to the conversion";
    }
    // The host's blocks for the call and the save's source are given back
    // even though the plug-in never returned.
    EXPECT_EQ(blocks, refhost::LiveMemoryBlocks());
    EXPECT_EQ(files, OpenFileCount());
    EXPECT_FALSE(module->IsUnusable());

    mPlugin->SetFault(selector, kFaultNone);
    EXPECT_EQ(0, run(error));
    EXPECT_TRUE(error.empty());
    if (open) {
      std::string data;
      converter->GetConvertedData(data);
      EXPECT_TRUE(data == std::string(bytes.begin(), bytes.end()));
    } else {
      EXPECT_TRUE(mPlugin->ReadBytes() == bytes);
    }
    EXPECT_EQ(1u, refhost::CrashReports().size());
    EXPECT_EQ(files, OpenFileCount());
  }

  // Selector 7: the module's destruction.
  void ShutdownCell(Declared inDeclared) {
    const int64_t blocks = refhost::LiveMemoryBlocks();
    ML::ProjectConverterModuleRef module = NewModule();
    ASSERT_FALSE(module->IsUnusable());
    mPlugin->SetFault(kSelectorShutdown, Fault().kind);
    module.reset();  // returns: the destruction completes
    EXPECT_EQ(1, mPlugin->CallCount(kSelectorShutdown));
    ExpectOneCrashReport(ReportedName(inDeclared), Fault().code);
    EXPECT_EQ(blocks, refhost::LiveMemoryBlocks());

    mPlugin->SetFault(kSelectorShutdown, kFaultNone);
    ML::ProjectConverterModuleRef next = NewModule();
    EXPECT_FALSE(next->IsUnusable());
    next.reset();
    EXPECT_EQ(2, mPlugin->CallCount(kSelectorShutdown));
    EXPECT_EQ(1u, refhost::CrashReports().size());
  }
};

// An open goes to a plug-in that can open, which names its crashes by its
// open display name; the other selectors also meet one that only saves.
std::vector<Declared> DeclaredFor(int32_t inSelector) {
  if (inSelector == kSelectorOpenSetup || inSelector == kSelectorOpen) return {Declared::kOpenAndSave};
  return {Declared::kOpenAndSave, Declared::kSaveOnly};
}

TEST_P(FaultMatrix, CallFailsWithOneCrashReportAndTheNextCallWorks) {
  for (Declared declared : DeclaredFor(Selector())) {
    SCOPED_TRACE(DeclaredName(declared));
    ResetHost();
    Declare(declared, Selector() == kSelectorOpenSetup, Selector() == kSelectorSaveSetup);
    switch (Selector()) {
      case kSelectorGetInfo:
        QueryCell(declared);
        break;
      case kSelectorShutdown:
        ShutdownCell(declared);
        break;
      default:
        ConversionCell(declared);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix,
                         ::testing::Combine(::testing::ValuesIn(kSelectors), ::testing::ValuesIn(FaultKinds())),
                         [](const ::testing::TestParamInfo<Cell>& inInfo) {
                           return "Selector" + std::to_string(std::get<0>(inInfo.param)) + "_" +
                                  std::get<1>(inInfo.param).name;
                         });

}  // namespace
}  // namespace keelson_test
