/*
 * Keeps a list of what is known about plug-in files and turns it into one checksummed binary file
 * and back. Load reads the bytes and hands them to Parse, which decodes them with Reader; Save
 * gets its bytes from Serialize, which builds them with Writer, and swaps them in through a
 * temporary file. Writer and Reader must agree field by field, so a change to one needs the same
 * change to the other. Loading replaces the whole list, and a failed load leaves it empty.
 */
#include "refhost/PluginCache.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#if !defined(_WIN32)
#include <unistd.h>
#else
#include <io.h>
#include <process.h>
#endif

namespace refhost {

// Eight bytes with no terminating zero, so the length is taken with sizeof. A copy that turns CR
// LF into LF changes the magic, and Parse then rejects the file at its first check.
const char PluginCache::kMagic[8] = {'K', 'L', 'S', 'N', 'P', 'C', '\r', '\n'};

namespace {

using velmar::utility::UTF16String;

// Upper bounds that no real cache comes near; they keep a corrupt count from
// making the reader allocate without limit.
constexpr uint32_t kMaxEntries = 1u << 20;
constexpr uint32_t kMaxValues = 1u << 12;

// CRC-32 with the reflected polynomial, one table step per byte; the text 123456789 gives
// 0xCBF43926. The table is built once, on the first call.
uint32_t Crc32(const void* inData, size_t inSize) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  const auto* bytes = static_cast<const uint8_t*>(inData);
  for (size_t i = 0; i < inSize; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

class Writer {
 public:
  void U8(uint8_t v) { mOut.push_back(static_cast<char>(v)); }
  // Shifts fix the byte order on any machine: 0x01020304 is written as 04 03 02 01.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Bytes(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    mOut += s;
  }
  // The length counts UTF-16 units, not bytes: two units give a length of 2 and then four bytes.
  void Units(const UTF16String& s) {
    U32(static_cast<uint32_t>(s.size()));
    for (char16_t c : s) {
      U8(static_cast<uint8_t>(c));
      U8(static_cast<uint8_t>(c >> 8));
    }
  }
  void Raw(const void* p, size_t n) { mOut.append(static_cast<const char*>(p), n); }
  std::string& Out() { return mOut; }

 private:
  std::string mOut;
};

// Reads little-endian fields; every read checks the bounds first, and after
// the first failure every further read fails too.
class Reader {
 public:
  Reader(const char* inData, size_t inSize) : mData(inData), mSize(inSize) {}
  bool Ok() const { return mOk; }
  bool AtEnd() const { return mOk && mPos == mSize; }

  // mPos never passes mSize, so the subtraction cannot wrap, whereas mPos + n could. On failure
  // the position stays where it was.
  bool Take(size_t n) {
    if (!mOk || mSize - mPos < n) {
      mOk = false;
      return false;
    }
    mPos += n;
    return true;
  }
  uint8_t U8() {
    if (!Take(1)) return 0;
    return static_cast<uint8_t>(mData[mPos - 1]);
  }
  uint32_t U32() {
    if (!Take(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(mData[mPos - 4 + i])) << (8 * i);
    return v;
  }
  uint64_t U64() {
    if (!Take(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(mData[mPos - 8 + i])) << (8 * i);
    return v;
  }
  std::string Bytes() {
    uint32_t n = U32();
    if (!Take(n)) return std::string();
    return std::string(mData + mPos - n, n);
  }
  UTF16String Units() {
    uint32_t n = U32();
    // Halving what remains avoids doubling n before it is known to be small: with 5 bytes left, n
    // = 3 is refused because 5 / 2 is 2. The string is allocated only after this check.
    if (n > (mSize - std::min(mPos, mSize)) / 2 || !Take(size_t(n) * 2)) {
      mOk = false;
      return UTF16String();
    }
    UTF16String s(n, u'\0');
    const char* p = mData + mPos - size_t(n) * 2;
    for (uint32_t i = 0; i < n; ++i)
      s[i] = static_cast<char16_t>(uint8_t(p[2 * i]) | (uint16_t(uint8_t(p[2 * i + 1])) << 8));
    return s;
  }
  void Raw(void* out, size_t n) {
    if (Take(n)) std::memcpy(out, mData + mPos - n, n);
  }
  void Fail() { mOk = false; }

 private:
  const char* mData;
  size_t mSize;
  size_t mPos = 0;
  bool mOk = true;
};

bool ValidState(uint8_t inState) {
  return inState >= uint8_t(PluginCache::State::kModule) && inState <= uint8_t(PluginCache::State::kLoadFailed);
}

std::string ErrnoText(const char* inWhat, const std::string& inPath) {
  return std::string(inWhat) + " " + inPath + ": " + std::strerror(errno);
}

}  // namespace

// The path alone picks the entry; a different size or time makes it out of date, which gives null
// just like an unknown path. The pointer leads into mEntries, so Put, RemoveIf, Parse or Load can
// leave it dangling.
const PluginCache::Entry* PluginCache::FindCurrent(const UTF16String& inPath, uint64_t inFileSize,
                                                   int64_t inModifiedNanoseconds) const {
  for (const Entry& e : mEntries) {
    if (e.path == inPath) {
      return (e.fileSize == inFileSize && e.modifiedNanoseconds == inModifiedNanoseconds) ? &e : nullptr;
    }
  }
  return nullptr;
}

void PluginCache::Put(Entry inEntry) {
  for (Entry& e : mEntries) {
    if (e.path == inEntry.path) {
      e = std::move(inEntry);
      return;
    }
  }
  mEntries.push_back(std::move(inEntry));
}

void PluginCache::RemoveIf(bool (*inPredicate)(const Entry&)) {
  mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(), inPredicate), mEntries.end());
}

std::string PluginCache::Serialize() const {
  Writer w;
  w.Raw(kMagic, sizeof kMagic);
  w.U32(kFormatVersion);
  w.U32(static_cast<uint32_t>(mEntries.size()));
  for (const Entry& e : mEntries) {
    w.Units(e.path);
    w.U64(e.fileSize);
    w.U64(static_cast<uint64_t>(e.modifiedNanoseconds));
    // Copied as it lies in memory, so the layout of factoryID is part of the file format.
    w.Raw(&e.factoryID, sizeof e.factoryID);
    w.U8(static_cast<uint8_t>(e.state));
    w.Bytes(e.reason);
    const std::vector<Quor::RegistryKey::Value> values = e.key.GetValues();
    w.U32(static_cast<uint32_t>(values.size()));
    for (const Quor::RegistryKey::Value& v : values) {
      w.Units(v.name);
      w.U8(static_cast<uint8_t>(v.kind));
      if (v.kind == Quor::RegistryKey::ValueKind::kUInt32) {
        w.U32(v.number);
      } else {
        w.Units(v.text);
      }
    }
  }
  // Covers everything written so far, magic and version included, so it must be computed before
  // its own four bytes are appended.
  const uint32_t crc = Crc32(w.Out().data(), w.Out().size());
  w.U32(crc);
  return std::move(w.Out());
}

bool PluginCache::Parse(const std::string& inBytes, std::string& outReason) {
  mEntries.clear();
  const size_t headerSize = sizeof kMagic + 4;
  if (inBytes.size() < sizeof kMagic || std::memcmp(inBytes.data(), kMagic, sizeof kMagic) != 0) {
    outReason = "not a plug-in cache file";
    return false;
  }
  // The header takes 12 bytes, the count 4 and the checksum 4, so an empty cache is exactly 20
  // bytes. The size subtractions below rely on this check.
  if (inBytes.size() < headerSize + 4 + 4) {
    outReason = "truncated file";
    return false;
  }
  // The version is checked before the checksum, so a file in another format version is reported as
  // that and not as corrupt.
  Reader header(inBytes.data() + sizeof kMagic, 4);
  const uint32_t version = header.U32();
  if (version != kFormatVersion) {
    outReason = "unsupported format version " + std::to_string(version);
    return false;
  }
  const size_t bodySize = inBytes.size() - 4;
  Reader crcReader(inBytes.data() + bodySize, 4);
  if (crcReader.U32() != Crc32(inBytes.data(), bodySize)) {
    outReason = "checksum mismatch (truncated or corrupt file)";
    return false;
  }

  Reader r(inBytes.data() + headerSize, bodySize - headerSize);
  const uint32_t count = r.U32();
  if (count > kMaxEntries) r.Fail();
  std::vector<Entry> entries;
  // Entries gather in a local vector and reach mEntries only when the whole file has proved well
  // formed. A failed read yields zeros and ends both loops.
  for (uint32_t i = 0; r.Ok() && i < count; ++i) {
    Entry e;
    e.path = r.Units();
    e.fileSize = r.U64();
    e.modifiedNanoseconds = static_cast<int64_t>(r.U64());
    r.Raw(&e.factoryID, sizeof e.factoryID);
    const uint8_t state = r.U8();
    if (!ValidState(state)) r.Fail();
    e.state = static_cast<State>(state);
    e.reason = r.Bytes();
    const uint32_t valueCount = r.U32();
    if (valueCount > kMaxValues) r.Fail();
    for (uint32_t k = 0; r.Ok() && k < valueCount; ++k) {
      const UTF16String name = r.Units();
      const uint8_t kind = r.U8();
      if (kind == uint8_t(Quor::RegistryKey::ValueKind::kUInt32)) {
        const uint32_t number = r.U32();
        if (r.Ok()) e.key.SetUInt32Value(name, number);
      } else if (kind == uint8_t(Quor::RegistryKey::ValueKind::kString)) {
        const UTF16String text = r.Units();
        if (r.Ok()) e.key.SetStringValue(name, text);
      } else {
        r.Fail();
      }
    }
    if (r.Ok()) entries.push_back(std::move(e));
  }
  // One check covers all the reads above, because Reader remembers its first failure; it also
  // refuses bytes left over after the last entry.
  if (!r.AtEnd()) {
    outReason = "malformed entries";
    return false;
  }
  mEntries = std::move(entries);
  return true;
}

bool PluginCache::Load(const std::string& inFilePath, std::string& outReason) {
  mEntries.clear();
  std::FILE* file = std::fopen(inFilePath.c_str(), "rb");
  if (file == nullptr) {
    // A file that does not exist counts as an empty cache, not as an error.
    if (errno == ENOENT) return true;
    outReason = ErrnoText("cannot read", inFilePath);
    return false;
  }
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    outReason = "read error on " + inFilePath;
    return false;
  }
  return Parse(bytes, outReason);
}

bool PluginCache::Save(const std::string& inFilePath, std::string& outReason) const {
  namespace fs = std::filesystem;
  const fs::path target(inFilePath);
  std::error_code ec;
  // The result is not tested here: if the folder is still missing, fopen fails below and reports
  // it.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);

  // A name of our own beside the target, so the rename stays on one file
  // system and two hosts writing at once never share a temporary file.
  std::random_device seed;
  const std::string temp = inFilePath + ".tmp." +
                           std::to_string(
#if defined(_WIN32)
                               _getpid()
#else
                               getpid()
#endif
                                   ) +
                           "." + std::to_string(seed());
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) {
    outReason = ErrnoText("cannot write", temp);
    return false;
  }
  const std::string bytes = Serialize();
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The order matters: fflush empties the stdio buffer, the sync pushes the data to the disk, and
  // only then may the rename replace the old file. Each call stands left of && ok so that it runs
  // even after an earlier failure; fclose must, or the handle leaks.
  ok = std::fflush(file) == 0 && ok;
#if defined(_WIN32)
  ok = _commit(_fileno(file)) == 0 && ok;
#else
  ok = fsync(fileno(file)) == 0 && ok;
#endif
  ok = std::fclose(file) == 0 && ok;
  if (ok) {
    fs::rename(fs::path(temp), target, ec);
    ok = !ec;
  }
  if (!ok) {
    outReason = ec ? "cannot replace " + inFilePath + ": " + ec.message() : ErrnoText("cannot write", temp);
    // Reuses ec, so the message has to be built first. The previous cache file is still in place
    // at this point.
    fs::remove(fs::path(temp), ec);
    return false;
  }
  return true;
}

}  // namespace refhost
