// The plug-in framework's cache file: exact round trips, and every damaged
// file refused as a whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "refhost/PluginCache.h"

namespace {

using refhost::PluginCache;
using velmar::utility::UTF16String;
using Value = Quor::RegistryKey::Value;
using Kind = Quor::RegistryKey::ValueKind;

// Every entry gets the same size, times and file ID, which the FindCurrent calls in the round-trip
// test repeat by hand; change them in both places.
PluginCache::Entry MakeEntry(const UTF16String& inPath, PluginCache::State inState) {
  PluginCache::Entry entry;
  entry.path = inPath;
  entry.fileSize = 15760;
  entry.modifiedNanoseconds = -1234567890123;  // before the epoch: kept as signed
  entry.fileID = 0xFEDCBA9876543210ull;
  entry.changedNanoseconds = 1700000000123456789;
  entry.state = inState;
  entry.factoryID = velmar::utility::Guid("2D887736-82FA-4239-9B42-9019215E470D");
  entry.reason = inState == PluginCache::State::kCrashed ? "crashed in selector 0" : "";
  return entry;
}

PluginCache SampleCache() {
  PluginCache cache;
  PluginCache::Entry module = MakeEntry(u"/plug-ins/\u00e9t\u00e9.so", PluginCache::State::kModule);
  module.key.SetUInt32Value(u"CanOpen", 1);
  // This is 2^32 - 5, too large for a signed 32-bit number, so a reader that went through int
  // would show up as -5.
  module.key.SetUInt32Value(u"OpenPriority", 4294967291u);
  // The length is explicit because the text holds NULs: 10 characters, a NUL, 3 characters, a NUL,
  // and the literal's own terminator make 16. Without it the string would stop after "Desc (*.a)".
  module.key.SetStringValue(u"OpenFileFilterString", UTF16String(u"Desc (*.a)\0*.a\0", 16));
  // Unpaired surrogates and U+FFFF are legal in a UTF16String though not in well-formed text, so
  // only a unit-by-unit copy brings all 10 units back.
  module.key.SetStringValue(u"OpenDisplayName", UTF16String(u"\xD800 lone \xDFFF \xFFFF", 10));
  cache.Put(std::move(module));
  cache.Put(MakeEntry(u"/plug-ins/crasher.so", PluginCache::State::kCrashed));
  cache.Put(MakeEntry(u"/plug-ins/plain.so", PluginCache::State::kNotAModule));
  return cache;
}

// Entries and values are compared by position, so a changed order fails too. The size assertions
// guard the indexing; a failed one leaves this function only, and the calling test goes on.
void ExpectSameEntries(const PluginCache& inA, const PluginCache& inB) {
  ASSERT_EQ(inA.Entries().size(), inB.Entries().size());
  for (size_t i = 0; i < inA.Entries().size(); ++i) {
    const PluginCache::Entry& a = inA.Entries()[i];
    const PluginCache::Entry& b = inB.Entries()[i];
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.fileSize, b.fileSize);
    EXPECT_EQ(a.modifiedNanoseconds, b.modifiedNanoseconds);
    EXPECT_EQ(a.fileID, b.fileID);
    EXPECT_EQ(a.changedNanoseconds, b.changedNanoseconds);
    EXPECT_EQ(a.factoryID, b.factoryID);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.reason, b.reason);
    const std::vector<Value> va = a.key.GetValues(), vb = b.key.GetValues();
    ASSERT_EQ(va.size(), vb.size());
    for (size_t k = 0; k < va.size(); ++k) {
      EXPECT_EQ(va[k].name, vb[k].name);
      EXPECT_EQ(va[k].kind, vb[k].kind);
      // Number and text are both compared whatever the kind, so the member a value does not use
      // has to match as well.
      EXPECT_EQ(va[k].number, vb[k].number);
      EXPECT_EQ(va[k].text, vb[k].text);
    }
  }
}

// Lowest byte first, whatever the machine's own order: 0x01020304 is appended as 04 03 02 01.
void AppendU32(std::string& ioBytes, uint32_t inValue) {
  for (int shift = 0; shift < 32; shift += 8) ioBytes.push_back(static_cast<char>((inValue >> shift) & 0xFF));
}

// CRC-32 as zlib computes it, bit by bit.
uint32_t Crc32(const std::string& inBytes) {
  uint32_t crc = 0xFFFFFFFFu;
  // The byte must be unsigned: where char is signed, 0xFF would widen to 0xFFFFFFFF and disturb
  // the upper 24 bits of the sum.
  for (unsigned char byte : inBytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// A file whose table of value names holds "CanOpen" twice, and one entry
// whose key has a value under each of them: a name twice in one key,
// though by two places in the table.
std::string NameTableWithRepeat() {
  std::string bytes(PluginCache::kMagic, sizeof PluginCache::kMagic);
  AppendU32(bytes, PluginCache::kFormatVersion);
  AppendU32(bytes, 2);
  for (int copy = 0; copy < 2; ++copy) {
    // The length counts UTF-16 units, not bytes: 7 units follow as 14 bytes, each letter with a
    // zero high byte.
    AppendU32(bytes, 7);
    for (char c : std::string("CanOpen")) bytes += std::string{c, '\0'};
  }
  AppendU32(bytes, 1);
  // The path's length, again in units; the 1 before it is the number of entries.
  AppendU32(bytes, 1);
  bytes += std::string("/\0", 2);
  // 48 zero bytes stand for the four 8-byte numbers (size, modification time, file ID, change
  // time) and the 16-byte factory ID.
  bytes += std::string(8 + 8 + 8 + 8 + 16, '\0');
  bytes.push_back(static_cast<char>(PluginCache::State::kModule));
  AppendU32(bytes, 0);  // no reason
  AppendU32(bytes, 2);
  // Each value takes 9 bytes: its name's place in the table, a kind byte and the number. The
  // places 0 and 1 differ while the names are equal, so comparing places alone would not find the
  // repeat.
  for (uint32_t index = 0; index < 2; ++index) {
    AppendU32(bytes, index);
    bytes.push_back(static_cast<char>(Kind::kUInt32));
    AppendU32(bytes, index);
  }
  // The sum is worked out before its own four bytes are appended, so it covers everything ahead of
  // it. It has to be right, or the file could be refused for its checksum and not for the repeated
  // name.
  AppendU32(bytes, Crc32(bytes));
  return bytes;
}

TEST(HostPluginCache, RoundTripKeepsEveryEntryAndValueExactly) {
  const PluginCache original = SampleCache();
  PluginCache read;
  std::string reason;
  ASSERT_TRUE(read.Parse(original.Serialize(), reason)) << reason;
  ExpectSameEntries(original, read);
  // Equal bytes also cover whatever the comparison by fields leaves out.
  EXPECT_EQ(read.Serialize(), original.Serialize());

  // Current only when path, size, modification time, file ID and change
  // time all match.
  const uint64_t id = 0xFEDCBA9876543210ull;
  const int64_t changed = 1700000000123456789;
  // The control: with every argument right even a crashed plug-in's entry is found. The calls
  // after it change one argument each, so a null result can only come from that one.
  EXPECT_NE(read.FindCurrent(u"/plug-ins/crasher.so", 15760, -1234567890123, id, changed), nullptr);
  EXPECT_EQ(read.FindCurrent(u"/plug-ins/crasher.so", 15761, -1234567890123, id, changed), nullptr);
  EXPECT_EQ(read.FindCurrent(u"/plug-ins/crasher.so", 15760, 0, id, changed), nullptr);
  EXPECT_EQ(read.FindCurrent(u"/plug-ins/crasher.so", 15760, -1234567890123, id + 1, changed), nullptr);
  EXPECT_EQ(read.FindCurrent(u"/plug-ins/crasher.so", 15760, -1234567890123, id, changed + 1), nullptr);
  EXPECT_EQ(read.FindCurrent(u"/plug-ins/other.so", 15760, -1234567890123, id, changed), nullptr);
}

// A key read from the file answers from the file's bytes; it must answer
// as the key that was written would, and stay sound once changed or copied
// past the cache that read it.
TEST(HostPluginCache, KeysReadBackAnswerAsTheWrittenOnes) {
  const PluginCache original = SampleCache();
  Quor::RegistryKey key;
  {
    PluginCache read;
    std::string reason;
    ASSERT_TRUE(read.Parse(original.Serialize(), reason)) << reason;
    // Entry 0 is the module, the first one put in and the only one with values. The key is copied
    // out so that it outlives the cache, which is destroyed at the closing brace.
    key = read.Entries()[0].key;
  }
  uint32_t number = 7;
  UTF16String text = u"untouched";
  EXPECT_EQ(key.GetUInt32Value(u"OpenPriority", number), Quor::kRegistryStatusOK);
  EXPECT_EQ(number, 4294967291u);
  EXPECT_EQ(key.GetStringValue(u"OpenDisplayName", text), Quor::kRegistryStatusOK);
  EXPECT_EQ(text, UTF16String(u"\xD800 lone \xDFFF \xFFFF", 10));
  EXPECT_EQ(key.GetStringValue(u"OpenFileFilterString", text), Quor::kRegistryStatusOK);
  EXPECT_EQ(text, UTF16String(u"Desc (*.a)\0*.a\0", 16));

  // The successful reads above overwrote both variables, so they are set again: a failed read must
  // leave its output as it was, which is checked after the five calls.
  number = 7;
  text = u"untouched";
  EXPECT_EQ(key.GetUInt32Value(u"OpenDisplayName", number), Quor::kRegistryStatusWrongType);
  EXPECT_EQ(key.GetStringValue(u"CanOpen", text), Quor::kRegistryStatusWrongType);
  // One letter short, one letter long and another case: a lookup that compared only a prefix, or
  // ignored case, would find CanOpen.
  EXPECT_EQ(key.GetUInt32Value(u"CanOpe", number), Quor::kRegistryStatusNotFound);
  EXPECT_EQ(key.GetUInt32Value(u"CanOpenX", number), Quor::kRegistryStatusNotFound);
  EXPECT_EQ(key.GetStringValue(u"canopen", text), Quor::kRegistryStatusNotFound);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(text, u"untouched");

  // A change keeps every other value and the order they were written in.
  Quor::RegistryKey changed = key;
  ASSERT_EQ(changed.SetUInt32Value(u"CanOpen", 0), Quor::kRegistryStatusOK);
  ASSERT_EQ(changed.SetStringValue(u"Added", u"new"), Quor::kRegistryStatusOK);
  const std::vector<Value> values = changed.GetValues();
  // Four values from the sample and the added one. CanOpen is replaced where it stood, at 0, and a
  // new name goes to the end.
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[0].name, u"CanOpen");
  EXPECT_EQ(values[0].number, 0u);
  EXPECT_EQ(values[1].name, u"OpenPriority");
  EXPECT_EQ(values[3].text, UTF16String(u"\xD800 lone \xDFFF \xFFFF", 10));
  EXPECT_EQ(values[4].name, u"Added");
  EXPECT_EQ(key.GetUInt32Value(u"CanOpen", number), Quor::kRegistryStatusOK);
  EXPECT_EQ(number, 1u) << "the copy it came from is unchanged";
  EXPECT_EQ(key.GetValues().size(), 4u);
}

TEST(HostPluginCache, DamagedFilesAreRefusedWhole) {
  const std::string good = SampleCache().Serialize();
  PluginCache repeatedName;
  PluginCache::Entry entry = MakeEntry(u"/plug-ins/twice.so", PluginCache::State::kModule);
  // SetUInt32Value replaces a value that has the same name, so the pair has to be handed over as a
  // whole list.
  entry.key.SetValues(
      {Value{u"CanOpen", Kind::kUInt32, 1, UTF16String()}, Value{u"CanOpen", Kind::kUInt32, 0, UTF16String()}});
  repeatedName.Put(std::move(entry));

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  std::string otherVersion = good;
  // The version follows the eight bytes of magic, lowest byte first, so offset 8 is the byte that
  // differs between neighbouring versions.
  otherVersion[8] = static_cast<char>(PluginCache::kFormatVersion - 1);
  // The truncated case loses five bytes: the four of the checksum and the last one of the data.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"foreign", "#!/bin/sh\necho not a cache\n"},
      {"magic only", good.substr(0, 8)},
      {"truncated", good.substr(0, good.size() - 5)},
      {"one bit changed", flipped},
      {"other format version", otherVersion},
      {"a name twice in one key", repeatedName.Serialize()},
      {"a name twice in the table of names", NameTableWithRepeat()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cache starts out full, so finding it empty afterwards shows that a refused file also
    // drops what was held before.
    PluginCache cache = SampleCache();
    std::string reason;
    EXPECT_FALSE(cache.Parse(c.bytes, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(cache.Entries().empty());
  }
}

TEST(HostPluginCache, SaveReplacesTheFileAtomicallyAndLoadReadsItBack) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() /
                          ("keelson-cache-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // A folder left by an interrupted run with the same seed would hold a cache file and spoil the
  // missing-file check.
  fs::remove_all(folder);
  // Neither the folder nor "sub" exists yet, so the first Save has to create both.
  const std::string file = (folder / "sub" / "plugin-cache").string();

  PluginCache missing;
  std::string reason;
  EXPECT_TRUE(missing.Load(file, reason)) << "a missing file is an empty cache";
  EXPECT_TRUE(reason.empty());

  const PluginCache original = SampleCache();
  ASSERT_TRUE(original.Save(file, reason)) << reason;
  ASSERT_TRUE(original.Save(file, reason)) << reason;  // over an existing file
  PluginCache read;
  ASSERT_TRUE(read.Load(file, reason)) << reason;
  ExpectSameEntries(original, read);
  // Nothing but the cache file is left in its folder.
  size_t files = 0;
  // A temporary file left behind by either Save would raise the count above 1.
  for (const auto& e : fs::directory_iterator(folder / "sub")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  fs::remove_all(folder);
}

}  // namespace
