#include "ProbeJournal.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <filesystem>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace refhost {

namespace {

std::string Hex(const velmar::utility::UTF16String& inUnits) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(inUnits.size() * 4);
  for (char16_t c : inUnits)
    for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kDigits[(c >> shift) & 0xF]);
  return text;
}

bool Units(const std::string& inHex, velmar::utility::UTF16String& outUnits) {
  if (inHex.empty() || inHex.size() % 4 != 0) return false;
  outUnits.clear();
  for (size_t i = 0; i < inHex.size(); i += 4) {
    unsigned value = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = inHex[i + k];
      const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    outUnits.push_back(static_cast<char16_t>(value));
  }
  return true;
}

}  // namespace

ProbeJournal::~ProbeJournal() {
#if defined(_WIN32)
  if (mFile >= 0) _close(mFile);
#else
  if (mFile >= 0) close(mFile);
#endif
}

std::string ProbeJournal::PathFor(const std::string& inCacheFile) { return inCacheFile + ".probing"; }

std::vector<ProbeJournal::Mark> ProbeJournal::Unfinished(const std::string& inJournalFile) {
  std::vector<Mark> marks;
  std::ifstream in(std::filesystem::u8path(inJournalFile), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, hex;
    Mark mark;
    if (!(fields >> kind)) continue;
    if (kind == "B" &&
        fields >> mark.fileSize >> mark.modifiedNanoseconds >> mark.fileID >> mark.changedNanoseconds >> hex &&
        Units(hex, mark.path)) {
      marks.push_back(std::move(mark));
    } else if (kind == "E" && fields >> hex && Units(hex, mark.path)) {
      for (auto it = marks.begin(); it != marks.end(); ++it) {
        if (it->path == mark.path) {
          marks.erase(it);
          break;
        }
      }
    }
  }
  return marks;
}

void ProbeJournal::Remove(const std::string& inJournalFile) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::u8path(inJournalFile), ec);
}

bool ProbeJournal::Begin(const std::string& inJournalFile, const Mark& inMark, std::string& outError) {
  if (mFile < 0) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(inJournalFile).parent_path(), ec);
#if defined(_WIN32)
    mFile = _wopen(std::filesystem::u8path(inJournalFile).wstring().c_str(),
                   _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    mFile = open(inJournalFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
    if (mFile < 0) {
      outError = "cannot open " + inJournalFile + ": " + std::strerror(errno);
      return false;
    }
  }
  const std::string line = "B " + std::to_string(inMark.fileSize) + " " + std::to_string(inMark.modifiedNanoseconds) +
                           " " + std::to_string(inMark.fileID) + " " + std::to_string(inMark.changedNanoseconds) + " " +
                           Hex(inMark.path) + "\n";
  if (!Append(line, true)) {
    outError = "cannot write " + inJournalFile + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void ProbeJournal::End(const velmar::utility::UTF16String& inPath) {
  if (mFile >= 0) Append("E " + Hex(inPath) + "\n", false);
}

bool ProbeJournal::Append(const std::string& inLine, bool inSync) {
  // One write per line: appends from hosts running together do not mix
  // within a line.
#if defined(_WIN32)
  if (_write(mFile, inLine.data(), static_cast<unsigned>(inLine.size())) != static_cast<int>(inLine.size()))
    return false;
  return !inSync || _commit(mFile) == 0;
#else
  ssize_t n;
  do {
    n = write(mFile, inLine.data(), inLine.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(inLine.size())) return false;
  return !inSync || fdatasync(mFile) == 0;
#endif
}

}  // namespace refhost
