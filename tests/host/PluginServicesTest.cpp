/*
 * Exercises the services a host offers its plug-ins: suite registration and lookup, the host
 * function table, memory blocks, module factories and the importer's file filter handler. The
 * tests go in through the entry points a plug-in would use, then check the outcome through the
 * refhost hooks, which show registrations, logged events and live blocks and can make calls fail.
 * That host state is shared by the whole process, so the fixture clears it before and after each
 * test. Event lists are compared whole, so an extra, missing or reordered event fails the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Cv.h"
#include "Gantry.h"
#include "ML/PluginSupport.h"
#include "ML/ZephraSupport.h"
#include "ProjectConverterPlugin.h"
#include "refhost/TestHooks.h"

namespace {

using velmar::utility::Guid;
using velmar::utility::UTF16String;

class HostPluginServices : public ::testing::Test {
 protected:
  void SetUp() override {
    refhost::DropRegistrations();
    refhost::Reset();
  }
  void TearDown() override {
    refhost::DropRegistrations();
    // Some tests end with a switch still set, such as SetMemoryLibraryFails(true) or
    // SetPluginSuitesAvailable(false), and leave it to this call to put it back.
    refhost::Reset();
  }
};

TEST_F(HostPluginServices, BasicSuiteFindsRegisteredSuitesOnly) {
  // The checks compare the address, not the contents. Static storage keeps that address valid
  // while the registry holds it.
  static const int table[2] = {1, 2};
  ASSERT_EQ(ML::ZephraSupport::RegisterSuite("Test Suite", 3, table), 0);
  EXPECT_EQ(refhost::Events(), std::vector<std::string>{"RegisterSuite Test Suite 3"});
  EXPECT_EQ(refhost::FindSuite("Test Suite", 3), table);

  const ZRBasicSuite* basic = ML::ZephraSupport::SDKCallback_GetZRBasicSuite();
  ASSERT_NE(basic, nullptr);
  ASSERT_NE(basic->AcquireSuite, nullptr);
  ASSERT_NE(basic->ReleaseSuite, nullptr);
  const void* suite = nullptr;
  EXPECT_EQ(basic->AcquireSuite("Test Suite", 3, &suite), 0);
  EXPECT_EQ(suite, table);
  EXPECT_EQ(basic->ReleaseSuite("Test Suite", 3), 0);

  struct Unknown {
    const char* name;
    int32_t version;
  };
  // Name and version must both match exactly. With version 3 registered, neither 2 nor 4 is
  // accepted, and "test suite" fails on case alone.
  for (const Unknown& u : {Unknown{"Test Suite", 2}, Unknown{"Test Suite", 4}, Unknown{"test suite", 3},
                           Unknown{"Other", 3}, Unknown{"", 3}}) {
    // Starting from a non-null pointer shows that a failed AcquireSuite clears the output instead
    // of leaving it as it was.
    suite = table;
    EXPECT_NE(basic->AcquireSuite(u.name, u.version, &suite), 0) << u.name << " " << u.version;
    EXPECT_EQ(suite, nullptr) << u.name << " " << u.version;
    EXPECT_NE(basic->ReleaseSuite(u.name, u.version), 0) << u.name << " " << u.version;
  }
}

// Registration can fail in two ways, by a non-zero status or by an exception, and both must leave
// the registry and the event log untouched.
TEST_F(HostPluginServices, RefusedOrThrowingSuiteRegistrationRegistersNothing) {
  static const int table[1] = {1};
  refhost::SetSuiteRegistryRefuses(true);
  EXPECT_NE(ML::ZephraSupport::RegisterSuite("Refused", 1, table), 0);
  // The refusal is lifted first, so that the exception is what ends the second attempt.
  refhost::SetSuiteRegistryRefuses(false);
  refhost::SetRegistrationThrows("RegisterSuite");
  EXPECT_THROW(ML::ZephraSupport::RegisterSuite("Thrown", 1, table), std::runtime_error);
  EXPECT_EQ(refhost::FindSuite("Refused", 1), nullptr);
  EXPECT_EQ(refhost::FindSuite("Thrown", 1), nullptr);
  EXPECT_TRUE(refhost::Events().empty());
}

TEST_F(HostPluginServices, SuitesRecordHoldsTheHostFunctionTableUnalignedAtOffsetFour) {
  const auto* record = static_cast<const unsigned char*>(ML::GetPluginSuitePtr());
  ASSERT_NE(record, nullptr);
  const void* const* table = nullptr;
  // The pointer starts at byte 4 of the record, which is not aligned for an 8-byte pointer, so its
  // bytes are copied out instead of being read through a cast.
  std::memcpy(&table, record + 4, sizeof(table));
  ASSERT_NE(table, nullptr);
  // The same table is viewed as a struct here and as an array of pointers in the loop below, so
  // the struct's members must stay plain pointers in table order.
  const auto* funcs = reinterpret_cast<const ProjectConverterHostFuncs*>(table);
  EXPECT_EQ(funcs->CvNewPtr, &CvNewPtr);
  EXPECT_EQ(funcs->CvNewPtrClear, &CvNewPtrClear);
  EXPECT_EQ(funcs->CvGetPtrSize, &CvGetPtrSize);
  EXPECT_EQ(funcs->CvDisposePtr, &CvDisposePtr);
  ASSERT_NE(funcs->SetSDKErrorString, nullptr);
  // Entries 0 to 4 are filled; the remaining ones up to kHostFuncCount must be null.
  for (int i = 5; i < kHostFuncCount; ++i) EXPECT_EQ(table[i], nullptr) << i;

  // Entry 4 copies the text up to its NUL; GetSDKErrorString gives it back.
  const ProjectConverterChar16 text[] = {u'B', u'a', u'd', 0xD800, u'!', 0, u'x'};
  funcs->SetSDKErrorString(text);
  // The lone surrogate 0xD800 must come back unchanged, so the text may not be validated or
  // converted on the way, and the x after the NUL must be gone.
  EXPECT_EQ(ML::SDKErrors::GetSDKErrorString(), UTF16String(u"Bad\xD800!"));
  // Each thread has a text of its own: one set on another thread, even
  // after this one's, is not this thread's.
  std::thread([funcs] {
    EXPECT_TRUE(ML::SDKErrors::GetSDKErrorString().empty());
    const ProjectConverterChar16 other[] = {u'O', u't', u'h', u'e', u'r', 0};
    funcs->SetSDKErrorString(other);
    EXPECT_EQ(ML::SDKErrors::GetSDKErrorString(), UTF16String(u"Other"));
  }).join();
  EXPECT_EQ(ML::SDKErrors::GetSDKErrorString(), UTF16String(u"Bad\xD800!"));
  refhost::SetSDKErrorText(u"set by the test");
  EXPECT_EQ(ML::SDKErrors::GetSDKErrorString(), UTF16String(u"set by the test"));
  // A null text clears the stored one.
  funcs->SetSDKErrorString(nullptr);
  EXPECT_TRUE(ML::SDKErrors::GetSDKErrorString().empty());

  refhost::SetPluginSuitesAvailable(false);
  EXPECT_EQ(ML::GetPluginSuitePtr(), nullptr);
}

TEST_F(HostPluginServices, MemoryLibraryBlocksKnowTheirSizeAndAreCounted) {
  // The count is taken as a starting point, so blocks that already exist in the process do not
  // matter.
  const int64_t before = refhost::LiveMemoryBlocks();
  auto* cleared = static_cast<unsigned char*>(CvNewPtrClear(96));
  void* plain = CvNewPtr(1024);
  // A request for zero bytes still gives a block that counts as live and has to be disposed of,
  // although its size reads 0, just as it does for null.
  void* empty = CvNewPtr(0);
  ASSERT_NE(cleared, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(refhost::LiveMemoryBlocks(), before + 3);
  for (int i = 0; i < 96; ++i) ASSERT_EQ(cleared[i], 0) << i;
  EXPECT_EQ(CvGetPtrSize(cleared), 96u);
  EXPECT_EQ(CvGetPtrSize(plain), 1024u);
  EXPECT_EQ(CvGetPtrSize(empty), 0u);
  EXPECT_EQ(CvGetPtrSize(nullptr), 0u);
  std::memset(plain, 0x5A, 1024);
  CvDisposePtr(cleared);
  CvDisposePtr(plain);
  CvDisposePtr(empty);
  // Disposing of null must not change the count: three blocks were made and three released, which
  // brings it back to the starting value.
  CvDisposePtr(nullptr);
  EXPECT_EQ(refhost::LiveMemoryBlocks(), before);

  refhost::SetMemoryLibraryFails(true);
  EXPECT_EQ(CvNewPtr(8), nullptr);
  EXPECT_EQ(CvNewPtrClear(8), nullptr);
  EXPECT_EQ(refhost::LiveMemoryBlocks(), before);
}

// A module factory that only counts its references.
class CountedFactory final : public ML::IPluginModuleFactory {
 public:
  // The count starts at 1 for the creator's reference, which Adopt takes over without adding
  // another. The counter belongs to the test and must outlive the factory, because Release writes
  // to it.
  explicit CountedFactory(int& ioReferences) : mReferences(ioReferences) { mReferences = 1; }
  void AddRef() override { ++mReferences; }
  void Release() override {
    if (--mReferences == 0) delete this;
  }
  // Adds a reference for the caller when the lookup succeeds, unlike LookupInterface, which hands
  // out the pointer without one.
  int32_t QueryInterface(const Guid& inIID, void** outInterface) override {
    int32_t status = LookupInterface(inIID, outInterface);
    if (status >= 0) AddRef();
    return status;
  }
  int32_t LookupInterface(const Guid& inIID, void** outInterface) override {
    *outInterface =
        inIID == kIID || inIID == Quor::QuorUnknown::kIID ? static_cast<ML::IPluginModuleFactory*>(this) : nullptr;
    return *outInterface != nullptr ? 0 : Quor::kStatusNoSuchInterface;
  }
  ML::IPluginModuleRef CreatePluginModule(ML::IPluginLibraryRef) override { return ML::IPluginModuleRef(); }
  ML::IPluginModuleRef ProbePluginLibrary(ML::IPluginLibraryRef, const void*, int32_t& outStatus) override {
    outStatus = ML::kProbeStatusNotMine;
    return ML::IPluginModuleRef();
  }
  void AddPluginModule(ML::IPluginModuleRef) override {}

 private:
  int& mReferences;
};

TEST_F(HostPluginServices, ModuleFactoriesAreKeptInOrderUntilDropped) {
  const Guid first("2D887736-82FA-4239-9B42-9019215E470D");
  const Guid second("2D887736-82FA-4239-9B42-9019215E470E");
  int refsA = 0, refsB = 0, refsC = 0;
  ML::RegisterPluginModuleFactory(first, ML::IPluginModuleFactoryRef::Adopt(new CountedFactory(refsA)));
  ML::RegisterPluginModuleFactory(second, ML::IPluginModuleFactoryRef::Adopt(new CountedFactory(refsB)));
  EXPECT_EQ(refsA, 1);
  EXPECT_EQ(refsB, 1);
  // The same id again replaces the first factory in its place and releases it.
  ML::RegisterPluginModuleFactory(first, ML::IPluginModuleFactoryRef::Adopt(new CountedFactory(refsC)));
  EXPECT_EQ(refsA, 0);

  std::vector<ML::IPluginModuleFactoryRef> factories = refhost::RegisteredModuleFactories();
  ASSERT_EQ(factories.size(), 2u);
  // One reference is the registry's and the other belongs to the vector just returned, which gives
  // it back when cleared.
  EXPECT_EQ(refsC, 2);
  factories.clear();
  // Replacing a factory is logged like a first registration, so there are three events for two
  // remaining factories.
  EXPECT_EQ(refhost::Events(),
            (std::vector<std::string>{"RegisterPluginModuleFactory 2D887736-82FA-4239-9B42-9019215E470D",
                                      "RegisterPluginModuleFactory 2D887736-82FA-4239-9B42-9019215E470E",
                                      "RegisterPluginModuleFactory 2D887736-82FA-4239-9B42-9019215E470D"}));

  refhost::SetRegistrationThrows("RegisterPluginModuleFactory");
  int refsD = 0;
  EXPECT_THROW(ML::RegisterPluginModuleFactory(second, ML::IPluginModuleFactoryRef::Adopt(new CountedFactory(refsD))),
               std::runtime_error);
  EXPECT_EQ(refsD, 0);  // the reference handed over is not leaked
  // The factory already registered under this id stays in place when its replacement fails.
  EXPECT_EQ(refsB, 1);

  refhost::DropRegistrations();
  EXPECT_EQ(refsB, 0);
  EXPECT_EQ(refsC, 0);
  EXPECT_TRUE(refhost::RegisteredModuleFactories().empty());
}

// FilterHandler is a free function with no context argument, so it passes the flag it received to
// the test through this global.
UTF16String gHandlerFlag;
void FilterHandler(bool inFlag, UTF16String& outFilterString,
                   ML::ImportableFileTypeUtils::ExtensionSet& outExtensions) {
  gHandlerFlag = inFlag ? u"true" : u"false";
  // The length is given because the text contains NULs: 15 units and a NUL, then 5 units and a
  // NUL, make 22. Without it the text would end at the first NUL.
  outFilterString.append(UTF16String(u"Foreign (*.frn)\0*.frn\0", 22));
  outExtensions.insert(u"FRN");
}

TEST_F(HostPluginServices, ImporterRunsTheInstalledFilterHandler) {
  EXPECT_EQ(Gantry::Initialize(), 0);
  UTF16String filters;
  std::set<UTF16String> extensions;
  // With no handler installed the importer reports false; the same holds further down, after null
  // has been registered.
  EXPECT_FALSE(refhost::BuildImportableFileTypes(true, filters, extensions));

  ML::ImportableFileTypeUtils::RegisterProjectConverterFileFilterHandler(FilterHandler);
  ASSERT_TRUE(refhost::BuildImportableFileTypes(true, filters, extensions));
  EXPECT_EQ(gHandlerFlag, u"true");
  EXPECT_EQ(filters, UTF16String(u"Foreign (*.frn)\0*.frn\0", 22));
  EXPECT_EQ(extensions, std::set<UTF16String>{u"FRN"});

  ML::ImportableFileTypeUtils::RegisterProjectConverterFileFilterHandler(nullptr);
  EXPECT_FALSE(refhost::BuildImportableFileTypes(true, filters, extensions));
  EXPECT_EQ(Gantry::Shutdown(), 0);

  refhost::SetRegistrationThrows("RegisterProjectConverterFileFilterHandler");
  EXPECT_THROW(ML::ImportableFileTypeUtils::RegisterProjectConverterFileFilterHandler(FilterHandler),
               std::runtime_error);
  // The handler was removed before the failed registration, so a true result here would mean that
  // the throwing call had installed it anyway.
  EXPECT_FALSE(refhost::BuildImportableFileTypes(true, filters, extensions));
  // The attempt that threw is absent from the log.
  EXPECT_EQ(refhost::Events(),
            (std::vector<std::string>{"Gantry::Initialize", "RegisterProjectConverterFileFilterHandler set",
                                      "RegisterProjectConverterFileFilterHandler null", "Gantry::Shutdown"}));
}

}  // namespace
