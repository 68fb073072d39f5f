#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

#include "ML/IPluginModuleFactory.h"
#include "Quor/ClassFactory.h"
#include "refhost/PluginLibrary.h"
#include "refhost/TestHooks.h"

namespace {

using velmar::utility::UTF16String;

const UTF16String kNoEntryPath = refhost::FromUTF8(NOENTRY_PLUGIN_PATH);

// Whether the dynamic loader still has the library mapped (asks without
// loading it).
bool IsMapped(const char* inPath) {
#if defined(_WIN32)
  HMODULE module = nullptr;
  return ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, inPath, &module) && module != nullptr;
#else
  void* handle = ::dlopen(inPath, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
#endif
}

refhost::PluginLibrary& AsPluginLibrary(const ML::IPluginLibraryRef& inLibrary) {
  return *static_cast<refhost::PluginLibrary*>(inLibrary.get());
}

TEST(HostPluginLibrary, AnswersItsOwnInterfacesOnly) {
  ML::IPluginLibraryRef library = refhost::OpenPluginLibrary(kNoEntryPath);
  ASSERT_TRUE(library);
  void* face = nullptr;
  EXPECT_EQ(library->LookupInterface(ML::IPluginLibrary::kIID, &face), 0);
  EXPECT_EQ(face, library.get());
  EXPECT_EQ(library->LookupInterface(Quor::QuorUnknown::kIID, &face), 0);
  EXPECT_EQ(face, static_cast<Quor::QuorUnknown*>(library.get()));
  face = &face;
  EXPECT_EQ(library->LookupInterface(ML::IPluginModuleFactory::kIID, &face), Quor::kStatusNoSuchInterface);
  EXPECT_EQ(face, nullptr);

  Quor::QuorUnknownRef root(library);
  ASSERT_TRUE(root);
  ML::IPluginModuleFactoryRef wrong(root);
  EXPECT_FALSE(wrong);
  EXPECT_EQ(library->GetFilePath(), kNoEntryPath);
  // Nothing is loaded until asked for.
  EXPECT_FALSE(AsPluginLibrary(library).IsLoaded());
}

TEST(HostPluginLibrary, LoadsARealLibraryAndFindsOnlyItsExports) {
  ML::IPluginLibraryRef library = refhost::OpenPluginLibrary(kNoEntryPath);
  EXPECT_EQ(library->GetEntryPoint(u"xProjectConverterEntry"), nullptr);
  EXPECT_TRUE(AsPluginLibrary(library).IsLoaded());  // looking loads it
  EXPECT_EQ(library->GetEntryPoint(u""), nullptr);
  EXPECT_EQ(library->GetEntryPoint(UTF16String(u"NotAConverter\0x", 15)), nullptr);

  void* exported = library->GetEntryPoint(u"NotAConverter");
  ASSERT_NE(exported, nullptr) << "the library exports NotAConverter";
  EXPECT_EQ(reinterpret_cast<int (*)()>(exported)(), 42);
  EXPECT_TRUE(AsPluginLibrary(library).LoadError().empty());
}

TEST(HostPluginLibrary, StaysLoadedOnceLoadedUntilTheProcessEnds) {
  // Run alone (as ctest runs it) the library is not mapped yet; run after
  // the other tests in one process (as valgrind runs them) an earlier test
  // has mapped it for good.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    ASSERT_FALSE(IsMapped(NOENTRY_PLUGIN_PATH));
  }
  ML::IPluginLibraryRef library = refhost::OpenPluginLibrary(kNoEntryPath);
  {
    ML::PluginLibraryLoadHandle handle = library->Load();
    ASSERT_NE(handle.get(), nullptr);
    ASSERT_NE(handle.GetCountBlock(), nullptr);
  }
  // Entry points stay valid after the handle is gone: the object keeps it.
  EXPECT_TRUE(IsMapped(NOENTRY_PLUGIN_PATH));
  void* exported = library->GetEntryPoint(u"NotAConverter");

  // A handle keeps the library after its object's last outside reference.
  ML::PluginLibraryLoadHandle handle = library->Load();
  library.reset();
  EXPECT_TRUE(IsMapped(NOENTRY_PLUGIN_PATH));
  ASSERT_NE(exported, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(exported)(), 42);
  handle.Release();
  // And after both are gone: a plug-in library stays mapped until the
  // process ends, so nothing it left behind points into unmapped code.
  EXPECT_TRUE(IsMapped(NOENTRY_PLUGIN_PATH));
  EXPECT_EQ(reinterpret_cast<int (*)()>(exported)(), 42);
}

TEST(HostPluginLibrary, MissingFileGivesAnEmptyHandleAndKeepsTheLoadersMessage) {
  const std::string path = std::string(NOENTRY_PLUGIN_PATH) + ".missing";
  const int64_t blocks = refhost::LiveFrameworkBlocks();
  ML::IPluginLibraryRef library = refhost::OpenPluginLibrary(refhost::FromUTF8(path));
  {
    ML::PluginLibraryLoadHandle handle = library->Load();
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_NE(handle.GetCountBlock(), nullptr);
  }
  EXPECT_EQ(refhost::LiveFrameworkBlocks(), blocks);
  const std::string error = AsPluginLibrary(library).LoadError();
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_FALSE(AsPluginLibrary(library).IsLoaded());
  EXPECT_EQ(library->GetEntryPoint(u"NotAConverter"), nullptr);

  // An empty path must not be taken for the program itself.
  ML::IPluginLibraryRef unnamed = refhost::OpenPluginLibrary(UTF16String());
  EXPECT_EQ(unnamed->Load().get(), nullptr);
  EXPECT_EQ(unnamed->GetEntryPoint(u"main"), nullptr);
  EXPECT_FALSE(AsPluginLibrary(unnamed).LoadError().empty());
}

}  // namespace
