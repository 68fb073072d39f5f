#include "refhost/PluginCache.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>

#include "refhost/TextConversion.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#endif

namespace refhost {

const char PluginCache::kMagic[8] = {'K', 'L', 'S', 'N', 'P', 'C', '\r', '\n'};

namespace {

using velmar::utility::UTF16String;

// Upper bounds that no real cache comes near; they keep a corrupt count from
// making the reader allocate without limit.
constexpr uint32_t kMaxEntries = 1u << 20;
constexpr uint32_t kMaxValues = 1u << 12;

// CRC-32 (IEEE), eight bytes a step: the whole cache is checked on every
// start of the host.
uint32_t Crc32(const void* inData, size_t inSize) {
  static const auto tables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  const auto* bytes = static_cast<const uint8_t*>(inData);
  for (; inSize >= 8; bytes += 8, inSize -= 8) {
    const uint32_t low =
        crc ^ (uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^ tables[4][low >> 24] ^
          tables[3][bytes[4]] ^ tables[2][bytes[5]] ^ tables[1][bytes[6]] ^ tables[0][bytes[7]];
  }
  for (; inSize > 0; ++bytes, --inSize) crc = tables[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

class Writer {
 public:
  void U8(uint8_t v) { mOut.push_back(static_cast<char>(v)); }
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

// The file stores units little-endian, as they lie in memory on every
// platform the host runs on; elsewhere they are put together byte by byte.
#if defined(_WIN32) || (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
constexpr bool kUnitsAsInMemory = true;
#else
constexpr bool kUnitsAsInMemory = false;
#endif

char16_t UnitAt(const char* inBytes, size_t inIndex) {
  return static_cast<char16_t>(uint8_t(inBytes[2 * inIndex]) | (uint16_t(uint8_t(inBytes[2 * inIndex + 1])) << 8));
}

UTF16String DecodeUnits(std::string_view inBytes) {
  UTF16String s(inBytes.size() / 2, u'\0');
  if (kUnitsAsInMemory) {
    if (!s.empty()) std::memcpy(&s[0], inBytes.data(), s.size() * 2);
  } else {
    for (size_t i = 0; i < s.size(); ++i) s[i] = UnitAt(inBytes.data(), i);
  }
  return s;
}

bool SameUnits(std::string_view inBytes, const UTF16String& inText) {
  if (inBytes.size() != inText.size() * 2) return false;
  if (kUnitsAsInMemory) return std::memcmp(inBytes.data(), inText.data(), inBytes.size()) == 0;
  for (size_t i = 0; i < inText.size(); ++i)
    if (UnitAt(inBytes.data(), i) != inText[i]) return false;
  return true;
}

// Reads little-endian fields; every read checks the bounds first, and after
// the first failure every further read fails too.
class Reader {
 public:
  Reader(const char* inData, size_t inSize) : mData(inData), mSize(inSize) {}
  bool Ok() const { return mOk; }
  bool AtEnd() const { return mOk && mPos == mSize; }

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
  // A length-prefixed run of UTF-16 units, left encoded: its first byte
  // and its length in bytes.
  std::string_view UnitBytes() {
    uint32_t n = U32();
    if (n > (mSize - std::min(mPos, mSize)) / 2 || !Take(size_t(n) * 2)) {
      mOk = false;
      return std::string_view();
    }
    return std::string_view(mData + mPos - size_t(n) * 2, size_t(n) * 2);
  }
  UTF16String Units() { return DecodeUnits(UnitBytes()); }
  void Raw(void* out, size_t n) {
    if (Take(n)) std::memcpy(out, mData + mPos - n, n);
  }
  const char* Here() const { return mData + mPos; }
  void Fail() { mOk = false; }

 private:
  const char* mData;
  size_t mSize;
  size_t mPos = 0;
  bool mOk = true;
};

// The writer stores each name once in the file's table and one value per
// name in a key, so a file that repeats either is corrupt: a key built from
// it would answer for either value.
template <class T>
bool HasRepeats(std::vector<T>& ioItems) {
  std::sort(ioItems.begin(), ioItems.end());
  return std::adjacent_find(ioItems.begin(), ioItems.end()) != ioItems.end();
}

// The values of one entry as the file holds them, one after another: the
// index of the name in the file's table of names, the kind, then the number
// or the text. Parse has checked every field before it hands them out, so
// the walks below need no bounds checks.
class EncodedEntryValues final : public Quor::RegistryKey::EncodedValues {
 public:
  EncodedEntryValues(const std::vector<std::string_view>& inNames, const char* inFirst, uint32_t inCount)
      : mNames(&inNames), mFirst(inFirst), mCount(inCount) {}

  int32_t GetUInt32Value(const UTF16String& inName, uint32_t& outValue) const override {
    Field field;
    if (!Find(inName, field)) return Quor::kRegistryStatusNotFound;
    if (field.kind != Quor::RegistryKey::ValueKind::kUInt32) return Quor::kRegistryStatusWrongType;
    outValue = field.number;
    return Quor::kRegistryStatusOK;
  }

  int32_t GetStringValue(const UTF16String& inName, UTF16String& outValue) const override {
    Field field;
    if (!Find(inName, field)) return Quor::kRegistryStatusNotFound;
    if (field.kind != Quor::RegistryKey::ValueKind::kString) return Quor::kRegistryStatusWrongType;
    outValue = DecodeUnits(field.text);
    return Quor::kRegistryStatusOK;
  }

  std::vector<Quor::RegistryKey::Value> Decode() const override {
    std::vector<Quor::RegistryKey::Value> values;
    values.reserve(mCount);
    Walk([&](const Field& inField) {
      values.push_back({DecodeUnits(inField.name), inField.kind, inField.number, DecodeUnits(inField.text)});
      return false;
    });
    return values;
  }

 private:
  struct Field {
    std::string_view name;
    Quor::RegistryKey::ValueKind kind = Quor::RegistryKey::ValueKind::kUInt32;
    uint32_t number = 0;
    std::string_view text;
  };

  // Calls inVisit with each field in order until it returns true.
  template <class Visit>
  void Walk(Visit inVisit) const {
    const char* p = mFirst;
    auto u32 = [&p] {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(p[i])) << (8 * i);
      p += 4;
      return v;
    };
    for (uint32_t k = 0; k < mCount; ++k) {
      Field field;
      field.name = (*mNames)[u32()];
      field.kind = static_cast<Quor::RegistryKey::ValueKind>(uint8_t(*p++));
      if (field.kind == Quor::RegistryKey::ValueKind::kUInt32) {
        field.number = u32();
      } else {
        const size_t bytes = size_t(u32()) * 2;
        field.text = std::string_view(p, bytes);
        p += bytes;
      }
      if (inVisit(field)) return;
    }
  }

  bool Find(const UTF16String& inName, Field& outField) const {
    bool found = false;
    Walk([&](const Field& inField) {
      if (!SameUnits(inField.name, inName)) return false;
      outField = inField;
      found = true;
      return true;
    });
    return found;
  }

  const std::vector<std::string_view>* mNames;
  const char* mFirst;
  uint32_t mCount;
};

// A parsed cache file: its bytes, its table of value names, and where each
// entry's values start. Keys read from it share it, so it lasts as long as
// the last of them.
struct EncodedFile {
  std::string bytes;
  std::vector<std::string_view> names;
  std::vector<EncodedEntryValues> values;
};

bool ValidState(uint8_t inState) {
  return inState >= uint8_t(PluginCache::State::kModule) && inState <= uint8_t(PluginCache::State::kBadAnswer);
}

std::string ErrnoText(const char* inWhat, const std::string& inPath) {
  return std::string(inWhat) + " " + inPath + ": " + std::strerror(errno);
}

}  // namespace

size_t PluginCache::UnitsHash::operator()(const UTF16String& inUnits) const {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (char16_t unit : inUnits) hash = (hash ^ unit) * 1099511628211ull;
  return static_cast<size_t>(hash);
}

size_t PluginCache::Position(const UTF16String& inPath) const {
  const auto candidates = mIndex.equal_range(UnitsHash()(inPath));
  for (auto it = candidates.first; it != candidates.second; ++it)
    if (mEntries[it->second].path == inPath) return it->second;
  return kNoPosition;
}

bool PluginCache::RebuildIndex() {
  mIndex.clear();
  mIndex.reserve(mEntries.size());
  bool unique = true;
  for (size_t i = 0; i < mEntries.size(); ++i) {
    unique = unique && Position(mEntries[i].path) == kNoPosition;
    mIndex.emplace(UnitsHash()(mEntries[i].path), i);
  }
  return unique;
}

PluginCache::Entry* PluginCache::FindCurrent(const UTF16String& inPath, uint64_t inFileSize,
                                             int64_t inModifiedNanoseconds, uint64_t inFileID,
                                             int64_t inChangedNanoseconds) {
  const size_t position = Position(inPath);
  if (position == kNoPosition) return nullptr;
  Entry& e = mEntries[position];
  return (e.fileSize == inFileSize && e.modifiedNanoseconds == inModifiedNanoseconds && e.fileID == inFileID &&
          e.changedNanoseconds == inChangedNanoseconds)
             ? &e
             : nullptr;
}

void PluginCache::Put(Entry inEntry) {
  const size_t position = Position(inEntry.path);
  if (position != kNoPosition) {
    mEntries[position] = std::move(inEntry);
    return;
  }
  mIndex.emplace(UnitsHash()(inEntry.path), mEntries.size());
  mEntries.push_back(std::move(inEntry));
}

void PluginCache::RemoveIf(bool (*inPredicate)(const Entry&)) {
  mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(), inPredicate), mEntries.end());
  RebuildIndex();
}

std::string PluginCache::Serialize() const {
  // Every key holds much the same dozen names: each is written once, in the
  // order first met, and the values refer to it by its place.
  std::vector<std::vector<Quor::RegistryKey::Value>> values;
  values.reserve(mEntries.size());
  std::vector<const UTF16String*> names;
  std::unordered_map<UTF16String, uint32_t, UnitsHash> nameIndex;
  for (const Entry& e : mEntries) {
    values.push_back(e.key.GetValues());
    for (const Quor::RegistryKey::Value& v : values.back()) {
      const auto added = nameIndex.emplace(v.name, static_cast<uint32_t>(names.size()));
      if (added.second) names.push_back(&added.first->first);
    }
  }

  Writer w;
  w.Raw(kMagic, sizeof kMagic);
  w.U32(kFormatVersion);
  w.U32(static_cast<uint32_t>(names.size()));
  for (const UTF16String* name : names) w.Units(*name);
  w.U32(static_cast<uint32_t>(mEntries.size()));
  for (size_t i = 0; i < mEntries.size(); ++i) {
    const Entry& e = mEntries[i];
    w.Units(e.path);
    w.U64(e.fileSize);
    w.U64(static_cast<uint64_t>(e.modifiedNanoseconds));
    w.U64(e.fileID);
    w.U64(static_cast<uint64_t>(e.changedNanoseconds));
    w.Raw(&e.factoryID, sizeof e.factoryID);
    w.U8(static_cast<uint8_t>(e.state));
    w.Bytes(e.reason);
    w.U32(static_cast<uint32_t>(values[i].size()));
    for (const Quor::RegistryKey::Value& v : values[i]) {
      w.U32(nameIndex.find(v.name)->second);
      w.U8(static_cast<uint8_t>(v.kind));
      if (v.kind == Quor::RegistryKey::ValueKind::kUInt32) {
        w.U32(v.number);
      } else {
        w.Units(v.text);
      }
    }
  }
  const uint32_t crc = Crc32(w.Out().data(), w.Out().size());
  w.U32(crc);
  return std::move(w.Out());
}

bool PluginCache::Parse(const std::string& inBytes, std::string& outReason) {
  return Parse(std::string(inBytes), outReason);
}

bool PluginCache::Parse(std::string&& inBytes, std::string& outReason) {
  mEntries.clear();
  mIndex.clear();
  auto file = std::make_shared<EncodedFile>();
  file->bytes = std::move(inBytes);
  const std::string& bytes = file->bytes;
  const size_t headerSize = sizeof kMagic + 4;
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    outReason = "not a plug-in cache file";
    return false;
  }
  if (bytes.size() < headerSize + 4 + 4) {
    outReason = "truncated file";
    return false;
  }
  Reader header(bytes.data() + sizeof kMagic, 4);
  const uint32_t version = header.U32();
  if (version != kFormatVersion) {
    outReason = "unsupported format version " + std::to_string(version);
    return false;
  }
  const size_t bodySize = bytes.size() - 4;
  Reader crcReader(bytes.data() + bodySize, 4);
  if (crcReader.U32() != Crc32(bytes.data(), bodySize)) {
    outReason = "checksum mismatch (truncated or corrupt file)";
    return false;
  }

  // Every field is checked here, once; the values stay encoded in the
  // file's bytes until a key is asked for them.
  Reader r(bytes.data() + headerSize, bodySize - headerSize);
  const uint32_t nameCount = r.U32();
  // Each name takes at least its 4-byte length.
  if (nameCount > (bodySize - headerSize) / 4) r.Fail();
  file->names.reserve(r.Ok() ? nameCount : 0);
  for (uint32_t i = 0; r.Ok() && i < nameCount; ++i) file->names.push_back(r.UnitBytes());
  std::vector<std::string_view> sortedNames = file->names;
  if (r.Ok() && HasRepeats(sortedNames)) r.Fail();

  const uint32_t count = r.U32();
  if (count > kMaxEntries) r.Fail();
  std::vector<Entry> entries;
  // The smallest entry takes 61 bytes, so a corrupt count cannot make this
  // reserve more than the file could hold.
  const size_t plausible = std::min<size_t>(count, bodySize / 61);
  entries.reserve(plausible);
  file->values.reserve(plausible);
  std::vector<uint32_t> nameIndexes;
  for (uint32_t i = 0; r.Ok() && i < count; ++i) {
    Entry e;
    e.path = r.Units();
    e.fileSize = r.U64();
    e.modifiedNanoseconds = static_cast<int64_t>(r.U64());
    e.fileID = r.U64();
    e.changedNanoseconds = static_cast<int64_t>(r.U64());
    r.Raw(&e.factoryID, sizeof e.factoryID);
    const uint8_t state = r.U8();
    if (!ValidState(state)) r.Fail();
    e.state = static_cast<State>(state);
    e.reason = r.Bytes();
    const uint32_t valueCount = r.U32();
    if (valueCount > kMaxValues) r.Fail();
    const char* firstValue = r.Here();
    nameIndexes.clear();
    for (uint32_t k = 0; r.Ok() && k < valueCount; ++k) {
      const uint32_t nameIndex = r.U32();
      if (nameIndex >= file->names.size()) r.Fail();
      nameIndexes.push_back(nameIndex);
      const uint8_t kind = r.U8();
      if (kind == uint8_t(Quor::RegistryKey::ValueKind::kUInt32)) {
        r.U32();
      } else if (kind == uint8_t(Quor::RegistryKey::ValueKind::kString)) {
        r.UnitBytes();
      } else {
        r.Fail();
      }
    }
    if (r.Ok() && HasRepeats(nameIndexes)) r.Fail();
    if (!r.Ok()) break;
    entries.push_back(std::move(e));
    file->values.emplace_back(file->names, firstValue, valueCount);
  }
  if (!r.AtEnd()) {
    outReason = "malformed entries";
    return false;
  }
  // Only now that the whole file is known to be sound, and the table of
  // values no longer grows, do the keys get their values.
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].key.SetEncodedValues(std::shared_ptr<const Quor::RegistryKey::EncodedValues>(file, &file->values[i]));
  }
  mEntries = std::move(entries);
  // Put keeps one entry per path; a file with two is corrupt too.
  if (!RebuildIndex()) {
    mEntries.clear();
    mIndex.clear();
    outReason = "malformed entries";
    return false;
  }
  return true;
}

namespace {

// Opens the cache file for reading without waiting on it (a FIFO or a
// device at its name must not hang the host): a descriptor, or -1 with
// errno set.
int OpenForReading(const std::string& inFilePath) {
#if defined(_WIN32)
  UTF16String wide;
  if (!NativePathToUTF16(inFilePath, wide)) {
    errno = EINVAL;
    return -1;
  }
  const std::wstring path(wide.begin(), wide.end());
  return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  return ::open(inFilePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
#endif
}

// Reads up to inSize bytes at the descriptor's position; fewer only at the
// end of the file. -1 on a read error.
int64_t ReadFully(int inFD, char* outBytes, size_t inSize) {
  size_t done = 0;
  while (done < inSize) {
#if defined(_WIN32)
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(inSize - done, 1u << 30));
    const int n = _read(inFD, outBytes + done, chunk);
#else
    const ssize_t n = ::read(inFD, outBytes + done, inSize - done);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

bool PluginCache::Load(const std::string& inFilePath, std::string& outReason) {
  mEntries.clear();
  mIndex.clear();
  const int fd = OpenForReading(inFilePath);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    outReason = ErrnoText("cannot read", inFilePath);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() {
#if defined(_WIN32)
      _close(fd);
#else
      ::close(fd);
#endif
    }
  } closer{fd};

  // Only a regular file is a cache: what a device or a FIFO gives is no
  // cache, and reading it might never end.
#if defined(_WIN32)
  struct _stat64 info;
  const bool regular = _fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat info;
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
#endif
  if (!regular) {
    outReason = "not a regular file";
    return false;
  }

  // The header first: a file of another kind or version is refused without
  // reading (or allocating for) the rest.
  char header[sizeof kMagic + 4];
  const int64_t headerRead = ReadFully(fd, header, sizeof header);
  if (headerRead < 0) {
    outReason = "read error on " + inFilePath;
    return false;
  }
  if (static_cast<size_t>(headerRead) < sizeof kMagic || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    outReason = "not a plug-in cache file";
    return false;
  }
  if (static_cast<size_t>(headerRead) < sizeof header) {
    outReason = "truncated file";
    return false;
  }
  Reader versionReader(header + sizeof kMagic, 4);
  const uint32_t version = versionReader.U32();
  if (version != kFormatVersion) {
    outReason = "unsupported format version " + std::to_string(version);
    return false;
  }
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
    outReason = "larger than " + std::to_string(kMaxFileSize >> 20) + " MiB";
    return false;
  }

  // The size is known, but the file may still grow while it is read: one
  // byte more than the bound tells.
  std::string bytes(header, sizeof header);
  bytes.resize(static_cast<size_t>(info.st_size) > sizeof header ? static_cast<size_t>(info.st_size) : sizeof header);
  size_t have = sizeof header;
  for (;;) {
    if (bytes.size() == have) bytes.resize(std::min<size_t>(have + 65536, kMaxFileSize + 1));
    const int64_t n = ReadFully(fd, &bytes[have], bytes.size() - have);
    if (n < 0) {
      outReason = "read error on " + inFilePath;
      return false;
    }
    have += static_cast<size_t>(n);
    if (have < bytes.size()) break;
    if (have > kMaxFileSize) {
      outReason = "larger than " + std::to_string(kMaxFileSize >> 20) + " MiB";
      return false;
    }
  }
  bytes.resize(have);
  return Parse(std::move(bytes), outReason);
}

namespace {

// The file system's form of a cache path: built from UTF-16 on Windows,
// where the narrow functions would go through the ANSI code page.
std::FILE* CreateForWriting(const std::string& inPath) {
#if defined(_WIN32)
  return _wfopen(PathFromNative(inPath).c_str(), L"wb");
#else
  return std::fopen(inPath.c_str(), "wb");
#endif
}

}  // namespace

bool PluginCache::Save(const std::string& inFilePath, std::string& outReason) const {
  namespace fs = std::filesystem;
#if defined(_WIN32)
  UTF16String wide;
  if (!NativePathToUTF16(inFilePath, wide)) {
    outReason = "cannot write " + inFilePath + ": not a usable path";
    return false;
  }
#endif
  const fs::path target = PathFromNative(inFilePath);
  std::error_code ec;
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
  std::FILE* file = CreateForWriting(temp);
  if (file == nullptr) {
    outReason = ErrnoText("cannot write", temp);
    return false;
  }
  const std::string bytes = Serialize();
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fflush(file) == 0 && ok;
#if defined(_WIN32)
  ok = _commit(_fileno(file)) == 0 && ok;
#else
  ok = fsync(fileno(file)) == 0 && ok;
#endif
  ok = std::fclose(file) == 0 && ok;
  if (ok) {
    fs::rename(PathFromNative(temp), target, ec);
    ok = !ec;
  }
  if (!ok) {
    outReason = ec ? "cannot replace " + inFilePath + ": " + ec.message() : ErrnoText("cannot write", temp);
    fs::remove(PathFromNative(temp), ec);
    return false;
  }
  return true;
}

}  // namespace refhost
