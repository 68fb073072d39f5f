#include "Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ConverterView.h"
#include "FileOutput.h"
#include "JsonText.h"
#include "Keelson/IProjectConverter.h"
#include "Quor/Services.h"
#include "TerminalText.h"
#include "refhost/FaultNames.h"
#include "refhost/Host.h"
#include "refhost/PluginCrashes.h"

namespace keelsonhost {

using velmar::utility::UTF16String;

namespace {

// Messages carry file names and plug-in texts: escaped for the terminal.
void Fail(const std::string& inText) {
  std::fprintf(stderr, "keelson-host: %s\n", TerminalText::FromBytes(inText).c_str());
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

// Why a file cannot be read, in words; empty when it can.
std::string ReadProblem(const std::string& inPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(fs::u8path(inPath), ec);
  if (ec) return std::strerror(ec.value());
  if (fs::is_directory(status)) return "it is a folder";
  errno = 0;
  std::ifstream in(fs::u8path(inPath), std::ios::binary);
  if (!in) return std::strerror(errno != 0 ? errno : EACCES);
  if (!FileOutput::IsReadableFile(inPath)) return "not a regular file";
  return std::string();
}

std::string Lowered(std::string inText) {
  if (!inText.empty() && inText[0] >= 'A' && inText[0] <= 'Z') inText[0] = static_cast<char>(inText[0] + 0x20);
  return inText;
}

// Why a destination cannot be written, before any plug-in runs; empty
// when it can be tried. The conversion's input is never its output, by
// whatever name or link it is reached: it would be lost.
std::string WriteProblem(const std::string& inPath, const std::string& inInput) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A device name or a trailing dot or space on Windows.
  if (std::string problem = FileOutput::NameProblem(inPath); !problem.empty()) return problem;
  if (fs::is_directory(fs::u8path(inPath), ec)) return "it is a folder";
  if (!FileOutput::FolderExists(inPath)) return "no such folder";
  if (FileOutput::SameFile(inPath, inInput)) return "the output is the input file";
  return std::string();
}

// A conversion's end: a crash, a cancel, a failure with the plug-in's text.
// inCrashesBefore and inRecordsBefore were taken right before the call.
int ConversionResult(int32_t inStatus, const UTF16String& inErrorText, const char* inWhat, bool inHasSetup,
                     uint64_t inCrashesBefore, uint64_t inRecordsBefore) {
  if (refhost::PluginCrashCount() != inCrashesBefore) {
    // The module fills a conversion record only after a setup step went
    // well; none filled means the setup step crashed.
    const bool inSetup = inHasSetup && refhost::HeadlessQueryCount() == inRecordsBefore;
    const refhost::PluginCrash crash = refhost::LastPluginCrash();
    Fail(std::string("the plug-in crashed during ") + inWhat + (inSetup ? " setup" : "") + ": " +
         refhost::DescribeFault(crash.code));
    return kExitConverterFailed;
  }
  if (inStatus == ML::kStatusCancelled) {
    Fail(std::string(inWhat) + " cancelled by the plug-in");
    return kExitCancelled;
  }
  if (inStatus < 0) {
    const std::string text = TerminalText::FromUTF16(inErrorText);
    // A bare "failed" reads like the host's own fault: say whose it is.
    Fail(std::string(inWhat) + " failed: " + (text.empty() ? std::string("the plug-in gave no reason") : text));
    return kExitConverterFailed;
  }
  return kExitSuccess;
}

}  // namespace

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
    nlohmann::json document = JsonText::Document();
    document["filters"] = nlohmann::json::array();
    for (const auto& pair : pairs)
      document["filters"].push_back({JsonText::Text(pair.first), JsonText::Text(pair.second)});
    document["extensions"] = nlohmann::json::array();
    for (const UTF16String& extension : extensions) document["extensions"].push_back(JsonText::Text(extension));
    std::printf("%s\n", JsonText::Dump(document).c_str());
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
  if (const std::string why = ReadProblem(inOptions.file); !why.empty()) {
    Fail("cannot read " + inOptions.file + ": " + Lowered(why));
    return kExitUsageOrIO;
  }
  if (const std::string why = inOptions.output.empty() ? std::string() : WriteProblem(inOptions.output, inOptions.file);
      !why.empty()) {
    Fail("cannot write " + inOptions.output + ": " + why);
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
  // The plug-in the factory picked, by the same rule: its file names it in
  // a crash report.
  const refhost::PluginFinding* chosen =
      ChooseConverter(ioSession, Quor::PathUtils::GetExtensionPart(path), false, inOptions.priorityLimit, nullptr);
  UTF16String errorText;
  const uint64_t crashes = refhost::PluginCrashCount(), records = refhost::HeadlessQueryCount();
  bool threw = false;
  int32_t status = 0;
  {
    const refhost::PluginFileInUse inUse(chosen != nullptr ? chosen->path : std::string());
    status = RunConversion([&] { return converter->OpenProject(nullptr, path, errorText, inOptions.silent); }, "open",
                           threw);
  }
  if (threw) return kExitConverterFailed;
  const int exitCode = ConversionResult(status, errorText, "open", chosen != nullptr && chosen->module->OpenHasSetup(),
                                        crashes, records);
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
  if (const std::string why = ReadProblem(inOptions.source); !why.empty()) {
    Fail("cannot read " + inOptions.source + ": " + Lowered(why));
    return kExitUsageOrIO;
  }
  if (const std::string why = WriteProblem(inOptions.destination, inOptions.source); !why.empty()) {
    Fail("cannot write " + inOptions.destination + ": " + why);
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
  const refhost::PluginFinding* chosen = ChooseConverter(ioSession, extension, true, 0, nullptr);
  if (!chosen) {
    Fail("no converter saves " + inOptions.destination);
    return kExitNoConverter;
  }
  ML::IProjectConverterRef converter = factory.CreateProjectConverter(chosen->module);
  UTF16String errorText;
  const FileOutput::Stamp before = FileOutput::StampOf(inOptions.destination);
  const uint64_t crashes = refhost::PluginCrashCount(), records = refhost::HeadlessQueryCount();
  bool threw = false;
  int32_t status = 0;
  {
    const refhost::PluginFileInUse inUse(chosen->path);
    status = RunConversion(
        [&] { return converter->SaveProject(nullptr, destination, source, errorText, guid, inOptions.silent); }, "save",
        threw);
  }
  if (threw) return kExitConverterFailed;
  const int exitCode = ConversionResult(status, errorText, "save", chosen->module->SaveHasSetup(), crashes, records);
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
