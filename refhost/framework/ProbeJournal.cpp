/*
 * Keeps an append-only text journal of probes and reads it back. Begin opens the file on first use
 * and writes a synced B line, and End writes the matching E line through the same descriptor.
 * Unfinished replays such a file, pairs the lines by path and host, and returns what is left over
 * from hosts that are gone. Paths are written as hex, so that a path with spaces is still one word
 * when a line is split.
 */
#include "ProbeJournal.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <filesystem>

#include "platform/ProcessIdentity.h"

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace refhost {

namespace {

// Highest digit first and always four per unit, so no separator is needed: "A b" becomes
// "004100200062".
std::string Hex(const velmar::utility::UTF16String& inUnits) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(inUnits.size() * 4);
  for (char16_t c : inUnits)
    for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kDigits[(c >> shift) & 0xF]);
  return text;
}

// The reverse of Hex, which writes lowercase digits, so uppercase ones are refused. On false,
// outUnits may hold the units read so far.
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

// This host's process fields.
std::string Host() {
  // Asked for once per process, so that the B and E lines of a probe carry the same two numbers
  // and can be paired.
  static const ProcessIdentity self = ProcessIdentity::Current();
  return std::to_string(self.id) + " " + std::to_string(self.start);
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
  struct Begun {
    Mark mark;
    ProcessIdentity host;
  };
  std::vector<Begun> begun;
  std::ifstream in(std::filesystem::u8path(inJournalFile), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.empty()) continue;
    // With the host's process fields (8 or 4 words), or without (6 or 2).
    const bool named = words.size() == 8 || (words[0] == "E" && words.size() == 4);
    ProcessIdentity host;
    // Index of the first word after the process fields, 3 with them and 1 without: a B line then
    // has 3 + 5 = 8 or 1 + 5 = 6 words.
    size_t next = 1;
    try {
      if (named) {
        host.id = std::stoull(words[1]);
        host.start = std::stoull(words[2]);
        next = 3;
      }
      Begun entry{Mark(), host};
      if (words[0] == "B" && words.size() == next + 5) {
        entry.mark.fileSize = std::stoull(words[next]);
        entry.mark.modifiedNanoseconds = std::stoll(words[next + 1]);
        entry.mark.fileID = std::stoull(words[next + 2]);
        entry.mark.changedNanoseconds = std::stoll(words[next + 3]);
        if (Units(words[next + 4], entry.mark.path)) begun.push_back(std::move(entry));
      } else if (words[0] == "E" && words.size() == next + 1 && Units(words[next], entry.mark.path)) {
        // One E line cancels one B line, the earliest that matches. The host must match too, or
        // one host's end would cancel another's probe of the same file.
        for (auto it = begun.begin(); it != begun.end(); ++it) {
          if (it->mark.path == entry.mark.path && it->host.id == host.id && it->host.start == host.start) {
            begun.erase(it);
            break;
          }
        }
      }
    } catch (const std::exception&) {
      continue;  // a number out of range: a torn or foreign line
    }
  }
  std::vector<Mark> marks;
  // An id of 0 stands for a line without process fields; Runs is not asked about it.
  for (Begun& entry : begun)
    if (entry.host.id == 0 || !entry.host.Runs()) marks.push_back(std::move(entry.mark));
  return marks;
}

void ProbeJournal::Remove(const std::string& inJournalFile) {
  // With an error code the call does not throw, and a failed removal goes unreported.
  std::error_code ec;
  std::filesystem::remove(std::filesystem::u8path(inJournalFile), ec);
}

bool ProbeJournal::Begin(const std::string& inJournalFile, const Mark& inMark, std::string& outError) {
  // Once the file is open, later calls write to it whatever inJournalFile says; the name then
  // serves only the error text.
  if (mFile < 0) {
    std::error_code ec;
    // The result is not checked: if the folder is still missing, the open below fails and reports
    // it.
    std::filesystem::create_directories(std::filesystem::u8path(inJournalFile).parent_path(), ec);
#if defined(_WIN32)
    mFile = _wopen(std::filesystem::u8path(inJournalFile).wstring().c_str(),
                   _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    // O_APPEND puts each write at the current end of the file, also when another host has written
    // since. O_CLOEXEC keeps the descriptor out of programs this process starts.
    mFile = open(inJournalFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
    if (mFile < 0) {
      outError = "cannot open " + inJournalFile + ": " + std::strerror(errno);
      return false;
    }
  }
  const std::string line = "B " + Host() + " " + std::to_string(inMark.fileSize) + " " +
                           std::to_string(inMark.modifiedNanoseconds) + " " + std::to_string(inMark.fileID) + " " +
                           std::to_string(inMark.changedNanoseconds) + " " + Hex(inMark.path) + "\n";
  if (!Append(line, true)) {
    outError = "cannot write " + inJournalFile + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void ProbeJournal::End(const velmar::utility::UTF16String& inPath) {
  // Does nothing if no Begin has opened the journal.
  if (mFile >= 0) Append("E " + Host() + " " + Hex(inPath) + "\n", false);
}

// Needs an open mFile. A short write counts as failure and the rest is not sent, since another
// host's line could land in between.
bool ProbeJournal::Append(const std::string& inLine, bool inSync) {
  // One write per line: appends from hosts running together do not mix
  // within a line.
#if defined(_WIN32)
  if (_write(mFile, inLine.data(), static_cast<unsigned>(inLine.size())) != static_cast<int>(inLine.size()))
    return false;
  return !inSync || _commit(mFile) == 0;
#else
  // EINTR with -1 means that nothing was written, so the retry cannot double the line.
  ssize_t n;
  do {
    n = write(mFile, inLine.data(), inLine.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(inLine.size())) return false;
  return !inSync || fdatasync(mFile) == 0;
#endif
}

}  // namespace refhost
