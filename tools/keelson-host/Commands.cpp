#include "Commands.h"

#include <cstdio>
#include <exception>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FileOutput.h"
#include "JsonWriter.h"
#include "Keelson/IProjectConverter.h"
#include "Quor/Services.h"
#include "TerminalText.h"
#include "refhost/Host.h"

namespace keelsonhost {

using velmar::utility::UTF16String;

namespace {

// Messages carry file names and plug-in texts: escaped for the terminal.
void Fail(const std::string& inText) {
  std::fprintf(stderr, "keelson-host: %s\n", TerminalText::FromBytes(inText).c_str());
}

const char* StateText(refhost::PluginState inState) { return refhost::DescribePluginState(inState).name; }

bool IsFailed(const refhost::PluginFinding& inPlugin) { return refhost::IsPluginFailure(inPlugin.state); }

// The file's name without its folder, for the text listing.
std::string BaseName(const std::string& inPath) {
  const size_t slash = inPath.find_last_of("/\\");
  return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}

// The factory's extension comparison: A to Z taken as a to z, nothing else,
// the extension found anywhere in the module's text.
bool ContainsExtension(const UTF16String& inText, const UTF16String& inExtension) {
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c; };
  if (inExtension.empty() || inExtension.size() > inText.size()) return false;
  for (size_t start = 0; start + inExtension.size() <= inText.size(); ++start) {
    size_t i = 0;
    while (i < inExtension.size() && fold(inText[start + i]) == fold(inExtension[i])) ++i;
    if (i == inExtension.size()) return true;
  }
  return false;
}

void WriteDirection(JsonWriter& ioJson, ML::IProjectConverterModule& inModule, int32_t inKind, bool inHasSetup) {
  ioJson.BeginObject();
  ioJson.Key("displayName").String(inModule.GetDisplayName(inKind));
  const UTF16String filter = inModule.GetFileFilterString(inKind);
  ioJson.Key("formatDescription").String(filter.substr(0, filter.find(u'\0')));
  ioJson.Key("extensions").String(inModule.GetSupportedExtensions(inKind));
  ioJson.Key("hasSetup").Bool(inHasSetup);
  if (inKind == ML::kCanOpen) ioJson.Key("priority").Number(inModule.GetPriority());
  ioJson.EndObject();
}

void PrintDirection(const char* inLabel, ML::IProjectConverterModule& inModule, int32_t inKind, bool inHasSetup) {
  const UTF16String filter = inModule.GetFileFilterString(inKind);
  std::printf("  %s  \"%s\"  %s  extensions: %s", inLabel,
              TerminalText::FromUTF16(inModule.GetDisplayName(inKind)).c_str(),
              TerminalText::FromUTF16(filter.substr(0, filter.find(u'\0'))).c_str(),
              TerminalText::FromUTF16(inModule.GetSupportedExtensions(inKind)).c_str());
  if (inKind == ML::kCanOpen) std::printf("  priority %d", static_cast<int>(inModule.GetPriority()));
  std::printf("%s\n", inHasSetup ? "  (setup step)" : "");
}

bool WriteStdout(const std::string& inBytes) {
  return std::fwrite(inBytes.data(), 1, inBytes.size(), stdout) == inBytes.size() && std::fflush(stdout) == 0;
}

velmar::utility::Guid RandomGuid() {
  std::random_device random;
  velmar::utility::Guid guid;
  guid.mData1 = random();
  guid.mData2 = static_cast<uint16_t>(random());
  guid.mData3 = static_cast<uint16_t>((random() & 0x0FFF) | 0x4000);
  for (uint8_t& b : guid.mData4) b = static_cast<uint8_t>(random());
  guid.mData4[0] = static_cast<uint8_t>((guid.mData4[0] & 0x3F) | 0x80);
  return guid;
}

// Runs one conversion. An exception out of it comes from the plug-in's code
// (the module lets it pass unchanged): it is the plug-in's failure, exit 1.
// Its text is copied here, where it is caught, so nothing of the plug-in's
// is reached once the exception object is gone.
template <class Conversion>
int32_t RunConversion(Conversion inConversion, const char* inWhat, bool& outThrew) {
  outThrew = false;
  try {
    return inConversion();
  } catch (const std::exception& e) {
    const std::string text = e.what() != nullptr ? e.what() : "";
    outThrew = true;
    Fail(std::string(inWhat) + " failed: the plug-in threw an exception" + (text.empty() ? "" : ": " + text));
  } catch (...) {
    outThrew = true;
    Fail(std::string(inWhat) + " failed: the plug-in threw an exception");
  }
  return -1;
}

int ConversionResult(int32_t inStatus, const UTF16String& inErrorText, const char* inWhat) {
  if (inStatus == ML::kStatusCancelled) {
    Fail(std::string(inWhat) + " cancelled by the plug-in");
    return kExitCancelled;
  }
  if (inStatus < 0) {
    const std::string text = TerminalText::FromUTF16(inErrorText);
    Fail(std::string(inWhat) + " failed" + (text.empty() ? std::string() : ": " + text));
    return kExitConverterFailed;
  }
  return kExitSuccess;
}

}  // namespace

int ListCommand(HostSession& ioSession, bool inJson) {
  JsonWriter json;
  json.BeginArray();
  for (const refhost::PluginFinding& plugin : ioSession.Findings().plugins) {
    if (!refhost::DescribePluginState(plugin.state).listedByDefault) continue;
    const ML::IProjectConverterModuleRef& module = plugin.module;
    if (!module && !IsFailed(plugin)) continue;
    if (inJson) {
      json.BeginObject().Key("file").String(plugin.path);
      json.Key("canOpen").Bool(module && module->CanOpen());
      json.Key("canSave").Bool(module && module->CanSave());
      if (module && module->CanOpen()) WriteDirection(json.Key("open"), *module, ML::kCanOpen, module->OpenHasSetup());
      if (module && module->CanSave()) WriteDirection(json.Key("save"), *module, ML::kCanSave, module->SaveHasSetup());
      json.Key("state").String(StateText(plugin.state));
      json.Key("reason").String(plugin.reason);
      json.EndObject();
      continue;
    }
    if (IsFailed(plugin)) {
      // A failure is remembered until the file changes; --rescan tries again.
      std::printf("%s  FAILED (%s: %s)%s\n", TerminalText::FromBytes(BaseName(plugin.path)).c_str(),
                  StateText(plugin.state), TerminalText::FromBytes(plugin.reason).c_str(),
                  plugin.fromCache ? "  (remembered; list --rescan probes it again)" : "");
      continue;
    }
    std::printf("%s%s\n", TerminalText::FromBytes(BaseName(plugin.path)).c_str(),
                plugin.fromCache ? "  (from cache)" : "");
    if (module->CanOpen()) PrintDirection("open", *module, ML::kCanOpen, module->OpenHasSetup());
    if (module->CanSave()) PrintDirection("save", *module, ML::kCanSave, module->SaveHasSetup());
    if (!module->CanOpen() && !module->CanSave()) std::printf("  unusable: offers neither open nor save\n");
  }
  json.EndArray();
  if (inJson) std::printf("%s\n", json.Text().c_str());
  return kExitSuccess;
}

int FiltersCommand(HostSession& ioSession, bool inJson) {
  UTF16String filter;
  std::set<UTF16String> extensions;
  if (!ioSession.Host().ImportableFileTypes(filter, extensions)) {
    Fail("the importer has no file-filter handler installed");
    return kExitUsageOrIO;
  }
  // The joined filter text is pairs of NUL-terminated texts: a description,
  // then its patterns.
  std::vector<std::pair<UTF16String, UTF16String>> pairs;
  size_t pos = 0;
  while (pos < filter.size()) {
    const size_t descriptionEnd = filter.find(u'\0', pos);
    if (descriptionEnd == UTF16String::npos) break;
    size_t patternsEnd = filter.find(u'\0', descriptionEnd + 1);
    if (patternsEnd == UTF16String::npos) patternsEnd = filter.size();
    pairs.emplace_back(filter.substr(pos, descriptionEnd - pos),
                       filter.substr(descriptionEnd + 1, patternsEnd - descriptionEnd - 1));
    pos = patternsEnd + 1;
  }
  if (inJson) {
    JsonWriter json;
    json.BeginObject().Key("filters").BeginArray();
    for (const auto& pair : pairs) json.BeginArray().String(pair.first).String(pair.second).EndArray();
    json.EndArray().Key("extensions").BeginArray();
    for (const UTF16String& extension : extensions) json.String(extension);
    json.EndArray().EndObject();
    std::printf("%s\n", json.Text().c_str());
    return kExitSuccess;
  }
  for (const auto& pair : pairs)
    std::printf("%s\t%s\n", TerminalText::FromUTF16(pair.first).c_str(), TerminalText::FromUTF16(pair.second).c_str());
  std::printf("extensions:");
  for (const UTF16String& extension : extensions) std::printf(" %s", TerminalText::FromUTF16(extension).c_str());
  std::printf("\n");
  return kExitSuccess;
}

int OpenCommand(HostSession& ioSession, const OpenOptions& inOptions) {
  if (!FileOutput::IsReadableFile(inOptions.file)) {
    Fail("cannot read " + inOptions.file);
    return kExitUsageOrIO;
  }
  if (!inOptions.output.empty() && !FileOutput::FolderExists(inOptions.output)) {
    Fail("cannot write " + inOptions.output + ": no such folder");
    return kExitUsageOrIO;
  }
  UTF16String path;
  if (!refhost::NativePathToUTF16(inOptions.file, path)) {
    Fail("cannot read " + inOptions.file + ": the name has no UTF-16 form");
    return kExitUsageOrIO;
  }
  ML::IProjectConverterFactory& factory = ioSession.Factory();
  if (!factory.IsSupportedFileExtension(path)) {
    Fail("no converter opens " + inOptions.file);
    return kExitNoConverter;
  }
  ML::IProjectConverterRef converter =
      factory.CreateOpenConverterForExtension(Quor::PathUtils::GetExtensionPart(path), inOptions.priorityLimit);
  if (!converter) {
    Fail("no converter below priority " + std::to_string(inOptions.priorityLimit) + " opens " + inOptions.file);
    return kExitNoConverter;
  }
  UTF16String errorText;
  bool threw = false;
  const int32_t status =
      RunConversion([&] { return converter->OpenProject(nullptr, path, errorText, inOptions.silent); }, "open", threw);
  if (threw) return kExitConverterFailed;
  const int exitCode = ConversionResult(status, errorText, "open");
  if (exitCode != kExitSuccess) return exitCode;

  std::string data;
  converter->GetConvertedData(data);
  // Nothing to write is no converted project: whatever is at the output
  // stays as it was.
  if (data.empty()) {
    Fail("the plug-in reported success but delivered no data");
    return kExitConverterFailed;
  }
  if (inOptions.output.empty()) {
    if (!WriteStdout(data)) {
      Fail("cannot write to standard output");
      return kExitUsageOrIO;
    }
    return kExitSuccess;
  }
  std::string error;
  if (!FileOutput::Write(inOptions.output, data, error)) {
    Fail(error);
    return kExitUsageOrIO;
  }
  return kExitSuccess;
}

int SaveCommand(HostSession& ioSession, const SaveOptions& inOptions) {
  if (!FileOutput::IsReadableFile(inOptions.source)) {
    Fail("cannot read " + inOptions.source);
    return kExitUsageOrIO;
  }
  if (!FileOutput::FolderExists(inOptions.destination)) {
    Fail("cannot write " + inOptions.destination + ": no such folder");
    return kExitUsageOrIO;
  }
  velmar::utility::Guid guid = RandomGuid();
  if (!inOptions.guid.empty()) {
    if (!velmar::utility::Guid::IsValidText(inOptions.guid.c_str())) {
      Fail("not a GUID: " + inOptions.guid);
      return kExitUsageOrIO;
    }
    guid = velmar::utility::Guid(inOptions.guid.c_str());
  }

  UTF16String destination;
  UTF16String source;
  if (!refhost::NativePathToUTF16(inOptions.destination, destination)) {
    Fail("cannot write " + inOptions.destination + ": the name has no UTF-16 form");
    return kExitUsageOrIO;
  }
  if (!refhost::NativePathToUTF16(inOptions.source, source)) {
    Fail("cannot read " + inOptions.source + ": the name has no UTF-16 form");
    return kExitUsageOrIO;
  }
  const UTF16String extension = Quor::PathUtils::GetExtensionPart(destination);
  ML::IProjectConverterFactory& factory = ioSession.Factory();
  std::vector<ML::IProjectConverterModuleRef> modules;
  factory.GetConverterModules(ML::kCanSave, modules);
  ML::IProjectConverterModuleRef chosen;
  for (const ML::IProjectConverterModuleRef& module : modules) {
    if (ContainsExtension(module->GetSupportedExtensions(ML::kCanSave), extension)) {
      chosen = module;
      break;
    }
  }
  if (!chosen) {
    Fail("no converter saves " + inOptions.destination);
    return kExitNoConverter;
  }
  ML::IProjectConverterRef converter = factory.CreateProjectConverter(chosen);
  UTF16String errorText;
  const FileOutput::Stamp before = FileOutput::StampOf(inOptions.destination);
  bool threw = false;
  const int32_t status = RunConversion(
      [&] { return converter->SaveProject(nullptr, destination, source, errorText, guid, inOptions.silent); }, "save",
      threw);
  if (threw) return kExitConverterFailed;
  const int exitCode = ConversionResult(status, errorText, "save");
  // A regular file (or none) that is just as it was: the plug-in wrote
  // nothing. A device or FIFO cannot tell.
  if (exitCode == kExitSuccess && (!before.exists || before.regular) &&
      FileOutput::StampOf(inOptions.destination) == before) {
    Fail("the plug-in reported success but wrote no file");
    return kExitConverterFailed;
  }
  return exitCode;
}

}  // namespace keelsonhost
