/*
 * Drives the test plug-in through control functions it exports, and through module and converter
 * objects built on the same library path. A control call looks the function up by name, casts it
 * to the signature the caller gives and runs it. SetUp resets the host, initialises Keelson and
 * then resets the plug-in, and TearDown undoes this in the opposite order. Tests set an action for
 * a selector before the open that is to meet it.
 */
#include "HostileFixture.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <stdexcept>

#include "Keelson/Keelson.h"
#include "ML/PluginLibraryLoadHandle.h"
#include "ProjectConverter.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

const UTF16String kForeignPath = u"/projects/attack.hostile";

// Nothing checks Function against the export, so the signature given must match it exactly. A
// missing name throws here instead of being called through null.
template <class Function>
Function Control(const char16_t* inName) {
  void* address = HostileFixture::Library()->GetEntryPoint(inName);
  if (address == nullptr) throw std::runtime_error("hostile plug-in: a control function is missing");
  return reinterpret_cast<Function>(address);
}

}  // namespace

const ML::IPluginLibraryRef& HostileFixture::Library() {
  // Both statics are built once, library first, and destroyed in reverse order, so the load handle
  // goes before the library reference.
  static const ML::IPluginLibraryRef library = refhost::OpenPluginLibrary(refhost::FromUTF8(HOSTILE_PLUGIN_PATH));
  static const ML::PluginLibraryLoadHandle load = library->Load();
  return library;
}

PluginEntryFunc HostileFixture::Entry() { return Control<PluginEntryFunc>(u"xProjectConverterEntry"); }

void HostileFixture::SetUp() {
#if !defined(_WIN32)
  // A host that hangs (a lock stranded by a fault) fails the test.
  alarm(60);
#endif
  refhost::Reset();
  // If this fails, SetUp returns at once and the test body is skipped, but TearDown still runs.
  ASSERT_GE(ML::Keelson::Initialize(), 0);
  Control<void (*)()>(u"Hostile_Reset")();
}

void HostileFixture::TearDown() {
  Control<void (*)()>(u"Hostile_Reset")();
  ML::Keelson::Shutdown();
  refhost::Reset();
#if !defined(_WIN32)
  // Cancels the pending alarm so that it cannot fire after this test.
  alarm(0);
#endif
}

void HostileFixture::SetAction(int32_t inSelector, int32_t inAction, int64_t inArg) {
  Control<void (*)(int32_t, int32_t, int64_t)>(u"Hostile_SetAction")(inSelector, inAction, inArg);
}

void HostileFixture::SetOpenHasSetup(bool inHasSetup) {
  Control<void (*)(int32_t)>(u"Hostile_SetOpenHasSetup")(inHasSetup ? 1 : 0);
}

int32_t HostileFixture::HandlerCalls() { return Control<int32_t (*)()>(u"Hostile_HandlerCalls")(); }

ML::ProjectConverterModuleRef HostileFixture::NewModule() {
  ML::ProjectConverterModuleRef module = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
  module->SetPluginLibrary(
      Quor::InterfaceRef<Quor::QuorUnknown>(refhost::OpenPluginLibrary(refhost::FromUTF8(HOSTILE_PLUGIN_PATH))), true);
  return module;
}

int32_t HostileFixture::Open(ML::IProjectConverter& ioConverter, UTF16String& outError) {
  return ioConverter.OpenProject(nullptr, kForeignPath, outError, true);
}

int32_t HostileFixture::Save(ML::IProjectConverter& ioConverter, UTF16String& outError) {
  return ioConverter.SaveProject(nullptr, kForeignPath, u"", outError, velmar::utility::Guid(), true);
}

std::string HostileFixture::WorkingOpen(const ML::ProjectConverterModuleRef& inModule, int64_t inBytes) {
  // Clears the setup action so that one left by an earlier case does not affect this open.
  SetAction(kSelectorOpenSetup, kHostileNone);
  SetAction(kSelectorOpen, kHostileWriteData, inBytes);
  ML::IProjectConverterRef converter = ML::ProjectConverter::Create(inModule);
  UTF16String error;
  // A fatal ASSERT cannot be used here, because it needs a function that returns void.
  EXPECT_EQ(0, Open(*converter, error)) << refhost::ToUTF8(error);
  std::string data;
  converter->GetConvertedData(data);
  return data;
}

}  // namespace keelson_test
