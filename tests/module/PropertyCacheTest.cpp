// The module's thirteen cached values in the plug-in framework's registry
// key: what is written, in which order and form, and how a read fills the
// module.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "Quor/Exceptions.h"

namespace moduletest {
namespace {

// The value names in the order the cache keeps them.
const char* const kValueNames[] = {"CanOpen",
                                   "OpenHasSetup",
                                   "OpenFormatDescription",
                                   "OpenSupportedExtensions",
                                   "OpenDisplayName",
                                   "OpenPriority",
                                   "OpenFileFilterString",
                                   "CanSave",
                                   "SaveHasSetup",
                                   "SaveFormatDescription",
                                   "SaveSupportedExtensions",
                                   "SaveDisplayName",
                                   "SaveFileFilterString"};

// Tells the two kinds of value apart for the failure tests below, which must name the registry
// call to fail: the UInt32 calls for these five names, the String calls for the other eight.
bool IsNumberValue(const std::string& inName) {
  return inName == "CanOpen" || inName == "OpenHasSetup" || inName == "OpenPriority" || inName == "CanSave" ||
         inName == "SaveHasSetup";
}

// A record's texts end at their first NUL, so the display names carry a
// lone surrogate instead, which must come back unchanged.
std::u16string WithLoneSurrogate(const std::u16string& inText) {
  // Works on a copy, since the input is const and the callers' plain text is needed unchanged
  // elsewhere.
  std::u16string text = inText;
  // 0xD800 is the first half of a surrogate pair. With nothing after it the text is not valid
  // UTF-16, so a strict conversion on the way to the registry or back would drop, replace or
  // reject it.
  text.push_back(static_cast<char16_t>(0xD800));
  return text;
}

// A module bound without asking the plug-in, as the framework makes one
// it will fill from the cache.
class PropertyCacheTest : public ScriptedModuleTest {
 protected:
  // This overload hides the base class's function of the same name, so the call needs the
  // qualified name to find the version that takes an argument.
  ML::ProjectConverterModuleRef BoundModule() { return ScriptedModuleTest::BoundModule(false); }

  // A record with both kinds, both setup steps, a negative priority and a
  // lone surrogate in each display name.
  static ProjectConverterInfoRec FullInfo() {
    // OpenInfo builds the open half first and WithSave adds the save half to it. The setup flags
    // are not parameters of either helper and are set on the finished record.
    ProjectConverterInfoRec info = WithSave(OpenInfo(u"Open desc", u"oxt;oxu", WithLoneSurrogate(u"Opener"), -5),
                                            u"Save desc", u"sxt", WithLoneSurrogate(u"Saver"));
    info.openHasSetup = 1;
    info.saveHasSetup = 1;
    return info;
  }
  // What a write of FullInfo() must leave in the key. The order must match kValueNames, because
  // the failure tests use one index for both lists. The priority of -5 is stored as its unsigned
  // 32-bit pattern: 4294967296 - 5 = 4294967291.
  static std::vector<StoredValue> FullValues() {
    return {Number("CanOpen", 1),
            Number("OpenHasSetup", 1),
            Text("OpenFormatDescription", U(u"Open desc")),
            Text("OpenSupportedExtensions", U(u"oxt;oxu")),
            Text("OpenDisplayName", U(WithLoneSurrogate(u"Opener"))),
            Number("OpenPriority", 4294967291u),
            Text("OpenFileFilterString", FilterPair(u"Open desc", u"oxt;oxu")),
            Number("CanSave", 1),
            Number("SaveHasSetup", 1),
            Text("SaveFormatDescription", U(u"Save desc")),
            Text("SaveSupportedExtensions", U(u"sxt")),
            Text("SaveDisplayName", U(WithLoneSurrogate(u"Saver"))),
            Text("SaveFileFilterString", FilterPair(u"Save desc", u"sxt"))};
  }
};

// ---- writing -------------------------------------------------------------------------------

TEST_F(PropertyCacheTest, WritesTheFlagsAlwaysAndEachGroupOnlyForItsKind) {
  // One record the plug-in reports and the exact list of values expected in the key. The lists are
  // compared whole, so an extra value, a missing one or a swapped pair fails the row.
  struct Row {
    const char* name;
    ProjectConverterInfoRec info;
    std::vector<StoredValue> expected;
  };
  // The two flags appear even when they are 0, while the details of a kind appear only when its
  // flag is 1. An open-only record therefore gives eight values: CanOpen, its six details, and
  // CanSave as 0. The save-only row also shows that an empty display name is stored as an empty
  // text and not left out.
  const Row rows[] = {
      {"neither kind", EmptyInfo(), {Number("CanOpen", 0), Number("CanSave", 0)}},
      {"open only",
       OpenInfo(u"Od", u"ox", u"On", 3),
       {Number("CanOpen", 1), Number("OpenHasSetup", 0), Text("OpenFormatDescription", U(u"Od")),
        Text("OpenSupportedExtensions", U(u"ox")), Text("OpenDisplayName", U(u"On")), Number("OpenPriority", 3),
        Text("OpenFileFilterString", FilterPair(u"Od", u"ox")), Number("CanSave", 0)}},
      {"save only",
       SaveInfo(u"Sd", u"sx", u""),
       {Number("CanOpen", 0), Number("CanSave", 1), Number("SaveHasSetup", 0), Text("SaveFormatDescription", U(u"Sd")),
        Text("SaveSupportedExtensions", U(u"sx")), Text("SaveDisplayName", UTF16String()),
        Text("SaveFileFilterString", FilterPair(u"Sd", u"sx"))}},
      {"both kinds, in table order", FullInfo(), FullValues()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The plug-in's state is shared between rows. Resetting it before SetInfo keeps the previous
    // row's calls out of the selector list checked at the end of the pass.
    Plugin().Reset();
    Plugin().SetInfo(row.info);
    ML::ProjectConverterModuleRef module = BoundModule();
    Quor::RegistryKey key;
    bool written = false;
    EXPECT_EQ(module->WriteProperties(key, written), 0);
    EXPECT_TRUE(written);
    EXPECT_EQ(StoredValues(key), row.expected);
    // One write costs exactly one call to the plug-in, the request for its information.
    EXPECT_EQ(Plugin().Selectors(), std::vector<int32_t>{kSelectorGetInfo});
  }
}

TEST_F(PropertyCacheTest, WritingAsksThePlugInAgainEvenWhenTheModuleKnowsItsProperties) {
  Plugin().SetInfo(OpenInfo(u"Old", u"ox", u"Old name"));
  ML::ProjectConverterModuleRef module = BoundModule();
  // Fills the module with the old record, so a write that relied on what the module holds would
  // store "Old name".
  module->QueryPluginInfo();
  Plugin().SetInfo(OpenInfo(u"New", u"nx", u"New name", 2));

  Quor::RegistryKey key;
  bool written = false;
  ASSERT_EQ(module->WriteProperties(key, written), 0);
  // The first selector comes from QueryPluginInfo and the second from WriteProperties.
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorGetInfo}));
  std::vector<StoredValue> values = StoredValues(key);
  // Open-only record: CanOpen, six open details and CanSave make eight. The assertion stops the
  // test here if the count differs, which keeps the indexing below within bounds.
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(values[4], Text("OpenDisplayName", U(u"New name")));
  EXPECT_EQ(values[5], Number("OpenPriority", 2));
}

TEST_F(PropertyCacheTest, APlugInThatCannotBeReachedHasWhatTheModuleKnewWritten) {
  // With this library the write cannot get an answer from the plug-in, so anything stored must
  // come from the module itself.
  Quor::InterfaceRef<CountingLibrary> noEntry = CountingLibrary::Open(NoEntryPath());
  ML::ProjectConverterModuleRef module = MakeModule();
  module->SetPluginLibrary(AsUnknown(noEntry.get()), false);
  Quor::RegistryKey source;
  // The module gets its properties from a filled key, the one source left when the plug-in cannot
  // be asked.
  Store(source, FullValues());
  ASSERT_EQ(module->ReadProperties(source), kStatusPropertiesRead);

  Quor::RegistryKey key;
  bool written = false;
  // The failed query is not passed on to the caller: the write returns 0 and reports that it
  // wrote.
  EXPECT_EQ(module->WriteProperties(key, written), 0);
  EXPECT_TRUE(written);
  EXPECT_EQ(StoredValues(key), FullValues());
}

TEST_F(PropertyCacheTest, AFailingWriteEndsAtOnceWithItsStatusAndLeavesOutWrittenAlone) {
  const std::vector<StoredValue> full = FullValues();
  for (size_t failing = 0; failing < full.size(); ++failing) {
    const std::string name = kValueNames[failing];
    SCOPED_TRACE(name);
    // Clears the failure set up in the previous pass. If the one for CanOpen stayed, the second
    // pass would end with -1000 instead of its own -1001.
    refhost::Reset();
    Plugin().Reset();
    Plugin().SetInfo(FullInfo());
    ML::ProjectConverterModuleRef module = BoundModule();
    // A different status for each value, from -1000 for CanOpen to -1012 for SaveFileFilterString,
    // shows that the returned status belongs to this failure and not to another.
    const int32_t status = -1000 - static_cast<int32_t>(failing);
    refhost::FailRegistryOperation(IsNumberValue(name) ? "SetUInt32Value" : "SetStringValue", refhost::FromUTF8(name),
                                   status);
    Quor::RegistryKey key;
    bool written = false;
    EXPECT_EQ(module->WriteProperties(key, written), status);
    EXPECT_FALSE(written);
    // The key keeps the values written before the failure; nothing is rolled back. With failing at
    // 0 the key is empty, and with failing at 5 it holds the five values up to OpenDisplayName.
    EXPECT_EQ(StoredValues(key), std::vector<StoredValue>(full.begin(), full.begin() + failing));
  }
}

TEST_F(PropertyCacheTest, WritingWithoutALibraryRaisesNullInterfaceBeforeWritingAnything) {
  // MakeModule alone gives a module with no library set, unlike BoundModule.
  ML::ProjectConverterModuleRef module = MakeModule();
  Quor::RegistryKey key;
  bool written = false;
  EXPECT_THROW(module->WriteProperties(key, written), Quor::NullInterfaceException);
  EXPECT_FALSE(written);
  EXPECT_TRUE(key.GetValues().empty());
}

// ---- reading ---------------------------------------------------------------------------------

TEST_F(PropertyCacheTest, WhatIsWrittenReadsBackIntoAnotherModuleExactly) {
  Plugin().SetInfo(FullInfo());
  ML::ProjectConverterModuleRef writer = BoundModule();
  Quor::RegistryKey key;
  bool written = false;
  ASSERT_EQ(writer->WriteProperties(key, written), 0);

  // A reader bound to a library it never loads.
  Quor::InterfaceRef<CountingLibrary> library = CountingLibrary::Open(ScriptedPath());
  ML::ProjectConverterModuleRef reader = MakeModule();
  reader->SetPluginLibrary(AsUnknown(library.get()), false);
  EXPECT_EQ(reader->ReadProperties(key), kStatusPropertiesRead);
  // Filling from the cache needs no plug-in code, so the library stays unloaded.
  EXPECT_EQ(library->LoadCalls(), 0);

  EXPECT_FALSE(reader->IsUnusable());
  // The stored 4294967291 comes back as the signed -5.
  EXPECT_EQ(reader->GetPriority(), -5);
  // The writer can serve as the reference because its write also filled it from the plug-in. The
  // checks after the loop compare with fixed values, so two modules that were wrong in the same
  // way would still be caught.
  for (int32_t kind : {kCanOpen, kCanSave}) {
    EXPECT_EQ(reader->GetDisplayName(kind), writer->GetDisplayName(kind));
    EXPECT_EQ(reader->GetSupportedExtensions(kind), writer->GetSupportedExtensions(kind));
    EXPECT_EQ(reader->GetFileFilterString(kind), writer->GetFileFilterString(kind));
  }
  // 9 units of description, 7 of extensions and 2 that the filter string adds to them.
  EXPECT_EQ(reader->GetFileFilterString(kCanOpen).size(), 9u + 7u + 2u);
  EXPECT_EQ(reader->GetFileFilterString(kCanOpen), FilterPair(u"Open desc", u"oxt;oxu"));
  EXPECT_EQ(reader->GetDisplayName(kCanSave).back(), static_cast<char16_t>(0xD800));
  EXPECT_TRUE(reader->CanOpen() && reader->CanSave() && reader->OpenHasSetup() && reader->SaveHasSetup());
}

TEST_F(PropertyCacheTest, AReadTakesValuesAsStored) {
  // Any nonzero number is true; the priority is the signed value of its
  // pattern; filter strings are not rebuilt; a group whose flag is false
  // is not read and keeps what the module had.
  Plugin().SetInfo(WithSave(OpenInfo(u"Od", u"ox", u"Opener", 4), u"Sd", u"sx", u"Saver"));
  ML::ProjectConverterModuleRef module = BoundModule();
  // Gives the module open values that differ from anything in the key, so that a skipped open
  // group can be told from one that was read as empty.
  module->QueryPluginInfo();

  Quor::RegistryKey key;
  // The explicit length of 9 covers "as", the NUL and "stored". Without it the constructor would
  // stop at the NUL and keep two units.
  const std::u16string stored(u"as\0stored", 9);
  // CanOpen is 0 and the key holds none of the open details. A read that looked for them anyway
  // would end with a not-found status instead of success.
  Store(key, {Number("CanOpen", 0), Number("CanSave", 7), Number("SaveHasSetup", 2),
              Text("SaveFormatDescription", U(u"Other")), Text("SaveSupportedExtensions", U(u"oth")),
              Text("SaveDisplayName", U(u"Other saver")), Text("SaveFileFilterString", U(stored))});
  EXPECT_EQ(module->ReadProperties(key), kStatusPropertiesRead);
  EXPECT_FALSE(module->CanOpen());
  EXPECT_EQ(module->GetDisplayName(kCanOpen), U(u"Opener"));
  EXPECT_EQ(module->GetFileFilterString(kCanOpen), FilterPair(u"Od", u"ox"));
  // The priority belongs to the open group, so it keeps the 4 from the plug-in.
  EXPECT_EQ(module->GetPriority(), 4);
  EXPECT_TRUE(module->CanSave());
  EXPECT_TRUE(module->SaveHasSetup());
  EXPECT_EQ(module->GetDisplayName(kCanSave), U(u"Other saver"));
  EXPECT_EQ(module->GetFileFilterString(kCanSave), U(stored));
  EXPECT_FALSE(module->IsUnusable());

  struct Row {
    uint32_t canOpen;
    uint32_t openHasSetup;
    uint32_t priority;
  };
  // The patterns become -5, -2147483648 and 2147483647, which covers both ends of the signed
  // range. The flag 0x80000000 has only its top bit set, so it would turn false if it were
  // narrowed to fewer bits. The same module is filled again in each row, so each read must replace
  // the previous values.
  for (const Row& row : {Row{1, 0, 4294967291u}, Row{9, 5, 0x80000000u}, Row{0x80000000u, 1, 0x7FFFFFFFu}}) {
    SCOPED_TRACE(row.priority);
    Quor::RegistryKey openKey;
    Store(openKey, {Number("CanOpen", row.canOpen), Number("OpenHasSetup", row.openHasSetup),
                    Text("OpenFormatDescription", U(u"Od")), Text("OpenSupportedExtensions", U(u"ox")),
                    Text("OpenDisplayName", U(u"On")), Number("OpenPriority", row.priority),
                    Text("OpenFileFilterString", FilterPair(u"Od", u"ox")), Number("CanSave", 0)});
    EXPECT_EQ(module->ReadProperties(openKey), kStatusPropertiesRead);
    EXPECT_TRUE(module->CanOpen());
    EXPECT_EQ(module->OpenHasSetup(), row.openHasSetup != 0);
    EXPECT_EQ(module->GetPriority(), static_cast<int32_t>(row.priority));
  }
}

TEST_F(PropertyCacheTest, AKeyWithNeitherKindLeavesTheModuleUnusable) {
  ML::ProjectConverterModuleRef module = BoundModule();
  Quor::RegistryKey key;
  Store(key, {Number("CanOpen", 0), Number("CanSave", 0)});
  // The read itself succeeds, so a caller has to ask IsUnusable() as well as look at the status.
  EXPECT_EQ(module->ReadProperties(key), kStatusPropertiesRead);
  EXPECT_TRUE(module->IsUnusable());
  EXPECT_FALSE(module->CanOpen());
  EXPECT_FALSE(module->CanSave());
}

TEST_F(PropertyCacheTest, AMissingOpenDisplayNameEndsTheReadWithThatStatusAndKeepsWhatCameBefore) {
  ML::ProjectConverterModuleRef module = BoundModule();
  Quor::RegistryKey key;
  std::vector<StoredValue> values = FullValues();
  values.erase(values.begin() + 4);  // "OpenDisplayName"
  Store(key, values);
  // The remaining values are in the key, yet the read stops at the gap. That is why the priority,
  // the filter string and CanSave below still have their initial values.
  EXPECT_EQ(module->ReadProperties(key), Quor::kRegistryStatusNotFound);
  EXPECT_TRUE(module->CanOpen());
  EXPECT_TRUE(module->OpenHasSetup());
  EXPECT_EQ(module->GetSupportedExtensions(kCanOpen), U(u"oxt;oxu"));
  EXPECT_TRUE(module->GetDisplayName(kCanOpen).empty());
  EXPECT_EQ(module->GetPriority(), 0);
  EXPECT_TRUE(module->GetFileFilterString(kCanOpen).empty());
  EXPECT_FALSE(module->CanSave());
  // The module can already answer CanOpen() with true here, but a partial first fill does not make
  // it usable.
  EXPECT_TRUE(module->IsUnusable());
}

TEST_F(PropertyCacheTest, AFailingReadEndsAtOnceWithItsStatus) {
  const std::vector<StoredValue> full = FullValues();
  for (size_t failing = 0; failing < full.size(); ++failing) {
    const std::string name = kValueNames[failing];
    SCOPED_TRACE(name);
    refhost::Reset();
    ML::ProjectConverterModuleRef module = BoundModule();
    Quor::RegistryKey key;
    Store(key, full);
    // Runs from -2000 to -2012, one status for each value name.
    const int32_t status = -2000 - static_cast<int32_t>(failing);
    refhost::FailRegistryOperation(IsNumberValue(name) ? "GetUInt32Value" : "GetStringValue", refhost::FromUTF8(name),
                                   status);
    EXPECT_EQ(module->ReadProperties(key), status);

    // Every value before the failing one is in the module, none after it.
    auto read = [failing](size_t inIndex) { return inIndex < failing; };
    // The numbers passed to read() are positions in kValueNames. Positions 2 and 9, the format
    // descriptions, are covered by the returned status alone.
    EXPECT_EQ(module->CanOpen(), read(0));
    EXPECT_EQ(module->OpenHasSetup(), read(1));
    EXPECT_EQ(module->GetSupportedExtensions(kCanOpen), read(3) ? U(u"oxt;oxu") : UTF16String());
    EXPECT_EQ(module->GetDisplayName(kCanOpen), read(4) ? U(WithLoneSurrogate(u"Opener")) : UTF16String());
    EXPECT_EQ(module->GetPriority(), read(5) ? -5 : 0);
    EXPECT_EQ(module->GetFileFilterString(kCanOpen), read(6) ? FilterPair(u"Open desc", u"oxt;oxu") : UTF16String());
    EXPECT_EQ(module->CanSave(), read(7));
    EXPECT_EQ(module->SaveHasSetup(), read(8));
    EXPECT_EQ(module->GetSupportedExtensions(kCanSave), read(10) ? U(u"sxt") : UTF16String());
    EXPECT_EQ(module->GetDisplayName(kCanSave), read(11) ? U(WithLoneSurrogate(u"Saver")) : UTF16String());
    // This is the last value, at position 12, so no pass gets beyond it and it stays empty
    // throughout.
    EXPECT_TRUE(module->GetFileFilterString(kCanSave).empty());
    // Holds even in the last pass, where twelve of the thirteen values have been read: a module
    // that starts empty needs a complete read.
    EXPECT_TRUE(module->IsUnusable());
  }
}

TEST_F(PropertyCacheTest, AFailedReadLeavesAnEarlierFillUsable) {
  Plugin().SetInfo(OpenInfo(u"Od", u"ox", u"Opener"));
  ML::ProjectConverterModuleRef module = BoundModule();
  module->QueryPluginInfo();
  ASSERT_FALSE(module->IsUnusable());

  Quor::RegistryKey key;
  // With CanOpen at 0 the open details are skipped, so the next value looked for is CanSave. It is
  // missing, and the read fails there.
  Store(key, {Number("CanOpen", 0)});
  EXPECT_EQ(module->ReadProperties(key), Quor::kRegistryStatusNotFound);
  // The failed read has already overwritten this flag, but it does not take back the usable state
  // that the earlier query gave the module.
  EXPECT_FALSE(module->CanOpen());
  EXPECT_FALSE(module->IsUnusable());
}

}  // namespace
}  // namespace moduletest
