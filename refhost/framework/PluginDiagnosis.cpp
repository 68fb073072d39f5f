#include "refhost/PluginDiagnosis.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ProjectConverterPlugin.h"
#include "refhost/TextConversion.h"

namespace refhost {

namespace {

// Libraries larger than this are not read for their names.
constexpr uint64_t kMaxImageSize = 256ull << 20;

struct Bytes {
  std::string data;
  bool Has(uint64_t inOffset, uint64_t inSize) const {
    return inOffset <= data.size() && inSize <= data.size() - inOffset;
  }
  uint64_t Get(uint64_t inOffset, unsigned inWidth) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < inWidth; ++i) value |= uint64_t(static_cast<unsigned char>(data[inOffset + i])) << (8 * i);
    return value;
  }
  // A NUL-terminated name at inOffset, at most 4096 bytes.
  bool Name(uint64_t inOffset, std::string& outName) const {
    if (inOffset >= data.size()) return false;
    const size_t end = data.find('\0', inOffset);
    if (end == std::string::npos || end - inOffset > 4096) return false;
    outName = data.substr(inOffset, end - inOffset);
    return true;
  }
};

// ELF section types and symbol fields this file reads.
constexpr uint64_t kSymbolTable = 2;          // SHT_SYMTAB: every symbol the link kept, local ones too
constexpr uint64_t kDynamicSymbolTable = 11;  // SHT_DYNSYM: what the loader sees
constexpr unsigned kFunctionSymbol = 2;       // STT_FUNC

// The names of the defined symbols in the tables of inSectionType of a
// 64-bit little-endian ELF file. inExportedOnly keeps the global and weak
// ones (what a library offers); else only functions are kept, of any
// binding, since that is what a hidden entry point is. Every offset and
// size comes from an untrusted file: each is checked against the bytes
// read before it is used, and sums are formed only of values so checked.
std::vector<std::string> ElfNames(const Bytes& inFile, uint64_t inSectionType, bool inExportedOnly) {
  std::vector<std::string> names;
  if (!inFile.Has(0, 64) || inFile.data[4] != 2 || inFile.data[5] != 1) return names;
  const uint64_t sectionsAt = inFile.Get(0x28, 8);
  const uint64_t sectionSize = inFile.Get(0x3A, 2);
  const uint64_t sectionCount = inFile.Get(0x3C, 2);
  if (sectionSize < 64 || !inFile.Has(sectionsAt, sectionSize * sectionCount)) return names;
  for (uint64_t i = 0; i < sectionCount; ++i) {
    const uint64_t header = sectionsAt + i * sectionSize;
    if (inFile.Get(header + 4, 4) != inSectionType) continue;
    const uint64_t symbolsAt = inFile.Get(header + 0x18, 8);
    const uint64_t symbolsSize = inFile.Get(header + 0x20, 8);
    const uint64_t link = inFile.Get(header + 0x28, 4);
    const uint64_t entrySize = inFile.Get(header + 0x38, 8);
    // A symbol is 24 bytes; a larger entry size is allowed, one past the
    // table is not (it would step outside it, or wrap).
    if (entrySize < 24 || entrySize > symbolsSize || link >= sectionCount || !inFile.Has(symbolsAt, symbolsSize))
      continue;
    const uint64_t strings = sectionsAt + link * sectionSize;
    const uint64_t stringsAt = inFile.Get(strings + 0x18, 8);
    const uint64_t stringsSize = inFile.Get(strings + 0x20, 8);
    if (!inFile.Has(stringsAt, stringsSize)) continue;
    const uint64_t symbolCount = symbolsSize / entrySize;
    for (uint64_t n = 0; n < symbolCount; ++n) {
      const uint64_t symbol = symbolsAt + n * entrySize;
      const uint64_t nameAt = inFile.Get(symbol, 4);
      const unsigned info = static_cast<unsigned>(inFile.Get(symbol + 4, 1));
      const uint64_t sectionIndex = inFile.Get(symbol + 6, 2);
      const unsigned binding = info >> 4, type = info & 0xF;
      if (sectionIndex == 0 || nameAt >= stringsSize) continue;  // undefined, or a name outside its table
      if (inExportedOnly ? binding != 1 && binding != 2 : type != kFunctionSymbol) continue;
      std::string name;
      if (inFile.Name(stringsAt + nameAt, name) && !name.empty()) names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> PeNames(const Bytes& inFile) {
  std::vector<std::string> names;
  if (!inFile.Has(0, 0x40)) return names;
  const uint64_t pe = inFile.Get(0x3C, 4);
  if (!inFile.Has(pe, 24) || inFile.data.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return names;
  const uint64_t sectionCount = inFile.Get(pe + 6, 2);
  const uint64_t optionalSize = inFile.Get(pe + 20, 2);
  const uint64_t optional = pe + 24;
  if (!inFile.Has(optional, optionalSize) || optionalSize < 2) return names;
  const uint64_t magic = inFile.Get(optional, 2);
  const uint64_t directory = optional + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
  if (directory == optional || directory + 8 > optional + optionalSize) return names;
  const uint64_t exportRva = inFile.Get(directory, 4);
  const uint64_t sections = optional + optionalSize;
  if (exportRva == 0 || !inFile.Has(sections, sectionCount * 40)) return names;
  auto fileOffset = [&](uint64_t inRva, uint64_t& outOffset) {
    for (uint64_t i = 0; i < sectionCount; ++i) {
      const uint64_t section = sections + i * 40;
      const uint64_t virtualAddress = inFile.Get(section + 12, 4);
      const uint64_t rawSize = inFile.Get(section + 16, 4);
      const uint64_t rawAt = inFile.Get(section + 20, 4);
      if (inRva >= virtualAddress && inRva - virtualAddress < rawSize) {
        outOffset = rawAt + (inRva - virtualAddress);
        return true;
      }
    }
    return false;
  };
  uint64_t exports = 0;
  if (!fileOffset(exportRva, exports) || !inFile.Has(exports, 40)) return names;
  const uint64_t nameCount = inFile.Get(exports + 24, 4);
  uint64_t table = 0;
  if (nameCount > 1000000 || !fileOffset(inFile.Get(exports + 32, 4), table) || !inFile.Has(table, nameCount * 4))
    return names;
  for (uint64_t i = 0; i < nameCount; ++i) {
    uint64_t at = 0;
    std::string name;
    if (fileOffset(inFile.Get(table + i * 4, 4), at) && inFile.Name(at, name)) names.push_back(name);
  }
  return names;
}

std::string Join(const std::vector<std::string>& inItems) {
  std::string text;
  for (size_t i = 0; i < inItems.size(); ++i)
    text += (i == 0 ? "" : i + 1 == inItems.size() ? " and " : ", ") + inItems[i];
  return text;
}

// "open dropped because its extensions are empty", or "open not offered".
std::string Direction(const char* inName, bool inOffered, const std::vector<std::string>& inEmpty) {
  if (!inOffered) return std::string(inName) + " not offered";
  const bool plural = inEmpty.size() > 1 || inEmpty.front() == "extensions";
  return std::string(inName) + " dropped because its " + Join(inEmpty) + (plural ? " are" : " is") + " empty";
}

}  // namespace

namespace {

// The whole file, when it is small enough to be a plug-in library.
bool ReadLibrary(const std::string& inPath, Bytes& outFile) {
  std::ifstream in(std::filesystem::u8path(inPath), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxImageSize) return false;
  in.seekg(0);
  outFile.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool IsElf(const Bytes& inFile) {
  return inFile.data.compare(0, 4,
                             "\x7F"
                             "ELF") == 0;
}

bool IsPe(const Bytes& inFile) { return inFile.data.compare(0, 2, "MZ") == 0; }

std::vector<std::string> Exports(const Bytes& inFile) {
  if (IsElf(inFile)) return ElfNames(inFile, kDynamicSymbolTable, true);
  if (IsPe(inFile)) return PeNames(inFile);
  return {};
}

// A C++ name of a function called xProjectConverterEntry, at global scope
// or in a namespace: "_Z22xProjectConverterEntryiPv",
// "_ZN3abc22xProjectConverterEntryEiPv", "?xProjectConverterEntry@@YAHHPEAX@Z".
// Not the name of something local to the entry point ("_ZZ...", a static
// or a lambda in it), which holds the entry point's name too, also when
// the entry point itself is declared as it should be.
bool IsMangledEntryPoint(const std::string& inName) {
  static const std::string itanium =
      std::to_string(std::strlen(PROJECT_CONVERTER_ENTRY_NAME)) + PROJECT_CONVERTER_ENTRY_NAME;
  static const std::string microsoft = std::string("?") + PROJECT_CONVERTER_ENTRY_NAME + "@";
  if (inName.compare(0, 2, "_Z") == 0)
    return inName.compare(0, 3, "_ZZ") != 0 && inName.find(itanium) != std::string::npos;
  return inName.compare(0, microsoft.size(), microsoft) == 0;
}

}  // namespace

std::vector<std::string> ExportedNames(const std::string& inPath) {
  Bytes file;
  return ReadLibrary(inPath, file) ? Exports(file) : std::vector<std::string>();
}

std::string MangledEntryPointAdvice(const std::vector<std::string>& inExportedNames) {
  for (const std::string& name : inExportedNames) {
    if (IsMangledEntryPoint(name))
      return "exports " + name +
             ", not " PROJECT_CONVERTER_ENTRY_NAME ": a C++ name; declare the entry point extern \"C\"";
  }
  return std::string();
}

std::string EntryPointAdvice(const std::string& inPath) {
  Bytes file;
  if (!ReadLibrary(inPath, file)) return std::string();
  std::string advice = MangledEntryPointAdvice(Exports(file));
  if (!advice.empty() || !IsElf(file)) return advice;
  // Built with a list of what to export that names only the C name, the
  // C++ one stays behind in the full symbol table (when not stripped).
  for (const std::string& name : ElfNames(file, kSymbolTable, false)) {
    if (IsMangledEntryPoint(name))
      return "exports no " PROJECT_CONVERTER_ENTRY_NAME ": it holds " + name +
             ", a C++ name it does not export; declare the entry point extern \"C\"";
  }
  return std::string();
}

std::string ExplainCapabilities(int32_t inResult, const void* inInfoRecord) {
  if (inResult != kResultSuccess) return "capability query returned " + std::to_string(inResult);
  ProjectConverterInfoRec info;
  std::memcpy(&info, inInfoRecord, sizeof info);
  auto empty = [](const ProjectConverterChar16* inField) { return inField[0] == 0; };
  std::vector<std::string> open, save;
  if (empty(info.openFormatDescription)) open.push_back("format description");
  if (empty(info.openSupportedExtensions)) open.push_back("extensions");
  if (empty(info.openDisplayName)) open.push_back("display name");
  if (empty(info.saveFormatDescription)) save.push_back("format description");
  if (empty(info.saveSupportedExtensions)) save.push_back("extensions");
  const bool canOpen = info.canOpen != 0 && open.empty();
  const bool canSave = info.canSave != 0 && save.empty();
  if (canOpen || canSave) return std::string();
  if (info.canOpen == 0 && info.canSave == 0) return "offers neither open nor save: canOpen and canSave are 0";
  return "offers neither open nor save: " + Direction("open", info.canOpen != 0, open) + "; " +
         Direction("save", info.canSave != 0, save);
}

std::string ExplainUnusableModule(ML::IProjectConverterModule& inModule) {
  if (inModule.CanOpen() || inModule.CanSave()) return std::string();
  // A dropped direction keeps its display name and extensions; its
  // description shows only in a filter string, which it then lacks.
  auto missing = [&](int32_t inKind, bool inNameRequired) {
    std::vector<std::string> empty;
    const bool name = !inModule.GetDisplayName(inKind).empty();
    const bool extensions = !inModule.GetSupportedExtensions(inKind).empty();
    if (!name && !extensions) return empty;  // nothing kept: not offered, or not known
    if (!extensions) empty.push_back("extensions");
    if (inNameRequired && !name) empty.push_back("display name");
    if (empty.empty()) empty.push_back("format description");
    return empty;
  };
  const std::vector<std::string> open = missing(ML::kCanOpen, true), save = missing(ML::kCanSave, false);
  if (open.empty() && save.empty())
    return "offers neither open nor save: the capability query failed, or declared no direction with its texts";
  return "offers neither open nor save: " + Direction("open", !open.empty(), open) + "; " +
         Direction("save", !save.empty(), save);
}

namespace {
const char16_t kUnusableReasonName[] = u"KeelsonHostUnusableReason";
}  // namespace

void NoteUnusableReason(Quor::RegistryKey& ioKey, const std::string& inReason) {
  ioKey.SetStringValue(UTF16String(kUnusableReasonName), FromUTF8(inReason));
}

std::string NotedUnusableReason(const Quor::RegistryKey& inKey) {
  UTF16String reason;
  if (inKey.GetStringValue(UTF16String(kUnusableReasonName), reason) < 0) return std::string();
  return ToUTF8(reason);
}

}  // namespace refhost
