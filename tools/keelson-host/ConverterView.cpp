#include "ConverterView.h"

#include <cstdio>

#include "JsonText.h"
#include "TerminalText.h"

namespace keelsonhost {

using velmar::utility::UTF16String;

std::string ConverterView::BaseName(const std::string& inPath) {
#if defined(_WIN32)
  const size_t slash = inPath.find_last_of("/\\");
#else
  const size_t slash = inPath.find_last_of('/');
#endif
  return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}

bool ConverterView::ContainsExtension(const UTF16String& inText, const UTF16String& inExtension) {
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c; };
  if (inExtension.empty() || inExtension.size() > inText.size()) return false;
  for (size_t start = 0; start + inExtension.size() <= inText.size(); ++start) {
    size_t i = 0;
    while (i < inExtension.size() && fold(inText[start + i]) == fold(inExtension[i])) ++i;
    if (i == inExtension.size()) return true;
  }
  return false;
}

UTF16String ConverterView::FormatDescription(ML::IProjectConverterModule& inModule, int32_t inKind) {
  const UTF16String filter = inModule.GetFileFilterString(inKind);
  return filter.substr(0, filter.find(u'\0'));
}

nlohmann::json ConverterView::Direction(ML::IProjectConverterModule& inModule, int32_t inKind) {
  nlohmann::json direction = {
      {"displayName", JsonText::Text(inModule.GetDisplayName(inKind))},
      {"formatDescription", JsonText::Text(FormatDescription(inModule, inKind))},
      {"extensions", JsonText::Text(inModule.GetSupportedExtensions(inKind))},
      {"hasSetup", inKind == ML::kCanOpen ? inModule.OpenHasSetup() : inModule.SaveHasSetup()},
  };
  if (inKind == ML::kCanOpen) direction["priority"] = inModule.GetPriority();
  return direction;
}

void ConverterView::PrintDirection(const char* inLabel, ML::IProjectConverterModule& inModule, int32_t inKind) {
  std::printf("  %s  \"%s\"  %s  extensions: %s", inLabel,
              TerminalText::FromUTF16(inModule.GetDisplayName(inKind)).c_str(),
              TerminalText::FromUTF16(FormatDescription(inModule, inKind)).c_str(),
              TerminalText::FromUTF16(inModule.GetSupportedExtensions(inKind)).c_str());
  if (inKind == ML::kCanOpen) std::printf("  priority %d", static_cast<int>(inModule.GetPriority()));
  const bool setup = inKind == ML::kCanOpen ? inModule.OpenHasSetup() : inModule.SaveHasSetup();
  std::printf("%s\n", setup ? "  (setup step)" : "");
}

bool ConverterView::ImporterExtension(const UTF16String& inFilter, UTF16String& outExtension) {
  const size_t open = inFilter.find(u'(');
  const size_t close = inFilter.find(u')');
  if (open == UTF16String::npos || close == UTF16String::npos) return false;
  UTF16String text = inFilter.substr(open + 1, close < open ? UTF16String::npos : close - open - 1);
  if (text.find(u"*.") != UTF16String::npos) text.erase(0, 2);
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
  outExtension = text;
  return true;
}

}  // namespace keelsonhost
