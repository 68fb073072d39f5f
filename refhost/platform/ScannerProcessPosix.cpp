/*
 * Runs the scanner over a Unix socket pair and leaves the process itself to ProcessTree. Start
 * keeps one end of the pair and passes the other's number on the command line, where ParseChannel
 * picks it up. From then on Send pairs with ChildRead and ChildWrite with Read, as a plain byte
 * stream without message borders. Closing the host's descriptor is what tells a waiting scanner
 * that no more work comes. In the scanner, ChildSetUp has to run before ChildAfterPluginCode,
 * which restores the file size limit recorded there.
 */
#include "ScannerProcess.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "refhost/ProcessTree.h"

namespace refhost {

namespace {

// Turns a deadline into a poll timeout. The cast drops the fraction, so 1 is added to keep poll
// from waking just before the deadline: 250.7 ms left gives 251. Longer waits are cut to 60000, so
// a poll that times out does not yet mean the deadline has passed.
int Milliseconds(ScannerProcess::Clock::time_point inDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(inDeadline - ScannerProcess::Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60000 ? 60000 : static_cast<int>(left.count()) + 1;
}

}  // namespace

struct ScannerProcess::Platform {
  std::unique_ptr<ProcessTree> tree;
  // -1 once closed: Read tests for it, and a second CloseChannel then does not close a number that
  // has since been reused.
  int channel = -1;

  void CloseChannel() {
    if (channel >= 0) close(channel);
    channel = -1;
  }
};

ScannerProcess::ScannerProcess(std::unique_ptr<Platform> inPlatform) : mPlatform(std::move(inPlatform)) {}

ScannerProcess::~ScannerProcess() {
  mPlatform->CloseChannel();
  mPlatform->tree->EndAll();
}

std::unique_ptr<ScannerProcess> ScannerProcess::Start(const std::string& inProgram, std::string& outError,
                                                      intptr_t inDataFile) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    outError = std::string("cannot make a channel: ") + std::strerror(errno);
    return nullptr;
  }
  ProcessTree::Launch launch;
  launch.program = inProgram;
  // ChildHandle is asked by position in inherit, so the descriptor goes in first: the channel is
  // entry 0, the data file entry 1.
  launch.inherit.push_back(ends[1]);
  launch.arguments = {"--channel", ProcessTree::ChildHandle(launch, 0)};
  if (inDataFile != kNoDataFile) {
    launch.inherit.push_back(inDataFile);
    launch.arguments.push_back("--data");
    launch.arguments.push_back(ProcessTree::ChildHandle(launch, 1));
  }
  std::unique_ptr<ProcessTree> tree = ProcessTree::Start(launch, outError);
  // Dropped whether or not the start worked: while the host kept a copy of the scanner's end, Read
  // would not see the channel close when the scanner ends.
  close(ends[1]);
  if (!tree) {
    close(ends[0]);
    return nullptr;
  }
  auto platform = std::make_unique<Platform>();
  platform->tree = std::move(tree);
  platform->channel = ends[0];
  return std::unique_ptr<ScannerProcess>(new ScannerProcess(std::move(platform)));
}

bool ScannerProcess::Send(const std::string& inBytes) {
  size_t done = 0;
  while (done < inBytes.size()) {
    // With MSG_NOSIGNAL a closed peer gives an EPIPE error instead of a SIGPIPE that could end the
    // host. send may take only part of the bytes, hence the loop.
    const ssize_t n = send(mPlatform->channel, inBytes.data() + done, inBytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ScannerProcess::ReadStatus ScannerProcess::Read(std::string& ioBytes, Clock::time_point inDeadline) {
  if (mPlatform->channel < 0) return ReadStatus::kClosed;
  for (;;) {
    pollfd fd{mPlatform->channel, POLLIN, 0};
    const int ready = poll(&fd, 1, Milliseconds(inDeadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (Clock::now() >= inDeadline) return ReadStatus::kTimedOut;
      continue;
    }
    char buffer[65536];
    const ssize_t n = recv(mPlatform->channel, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // 0 is the orderly end of the stream; other errors, such as a reset connection, count as
    // closed too.
    if (n <= 0) return ReadStatus::kClosed;
    ioBytes.append(buffer, static_cast<size_t>(n));
    return ReadStatus::kData;
  }
}

std::string ScannerProcess::Finish(Clock::time_point inDeadline) {
  // Closed before the wait: a scanner blocked in ChildRead ends only when it sees the channel
  // close, and would otherwise use up the whole deadline.
  mPlatform->CloseChannel();
  if (!mPlatform->tree->Wait(inDeadline)) mPlatform->tree->EndAll();
  return mPlatform->tree->HowItEnded();
}

void ScannerProcess::Kill() {
  mPlatform->CloseChannel();
  mPlatform->tree->EndAll();
}

// Leaves the descriptor open, unlike Kill, because another thread may be polling it; that reader
// wakes when the scanner's end goes away with the process.
void ScannerProcess::EndAll() { mPlatform->tree->EndAll(); }

bool ScannerProcess::ReadMemory(uint64_t inAddress, char* outBytes, uint64_t inSize) const {
  return mPlatform->tree->ReadMemory(inAddress, outBytes, inSize);
}

std::string ScannerProcess::InstalledProgram() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ScannerProcess::InstalledProgram), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  // The library that holds this very function: /opt/k/lib/libhost.so gives the folder /opt/k/lib,
  // and a name without a slash gives the current folder.
  std::string library(info.dli_fname);
  const size_t slash = library.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : library.substr(0, slash);
  // Installed, <libexecdir>/keelson as seen from <libdir> (the two differ
  // where libdir is lib/<multiarch>); in the build tree, libexec/ beside lib/.
#if defined(REFHOST_INSTALLED_SCANNER_FOLDER)
  const std::string installed = folder + "/" REFHOST_INSTALLED_SCANNER_FOLDER "/keelson-plugin-scanner";
  if (::access(installed.c_str(), X_OK) == 0) return installed;
#endif
  return folder + "/../libexec/keelson/keelson-plugin-scanner";
}

bool ScannerProcess::ParseChannel(const char* inText, intptr_t& outChannel) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(inText, &end, 10);
  // Rejects an empty text, trailing characters ("12x") and overflow, which strtol reports only
  // through errno, cleared above for that reason. The number must then also be an open descriptor.
  if (errno != 0 || end == inText || *end != '\0' || value < 0 || value > 65535) return false;
  outChannel = value;
  return fcntl(static_cast<int>(value), F_GETFD) != -1;
}

bool ScannerProcess::ChildRead(intptr_t inChannel, char* outBytes, size_t inMax, size_t& outCount) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(inChannel), outBytes, inMax);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    outCount = static_cast<size_t>(n);
    return true;
  }
}

bool ScannerProcess::ChildWrite(intptr_t inChannel, const std::string& inBytes) {
  size_t done = 0;
  while (done < inBytes.size()) {
    const ssize_t n = send(static_cast<int>(inChannel), inBytes.data() + done, inBytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ScannerProcess::ChildState ScannerProcess::ChildSnapshot() {
  ChildState state;
#if defined(__linux__)
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++state.threads;
    closedir(tasks);
  }
#endif
  // The callback returns 0 to go on to the next loaded object; any other value would stop the
  // count.
  dl_iterate_phdr([](dl_phdr_info*, size_t, void* ioCount) { return ++*static_cast<size_t*>(ioCount), 0; },
                  &state.libraries);
  // A child still running (one that ended is reaped here).
  int status = 0;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
  // After the loop has reaped the ended ones, 0 means a child is still running and -1 that there
  // is none.
  state.children = waitpid(-1, &status, WNOHANG) == 0;
  uint64_t digest = 1469598103934665603ull;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP) continue;
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) != 0) continue;
    digest = (digest ^ reinterpret_cast<uintptr_t>(action.sa_handler)) * 1099511628211ull;
  }
  state.handlers = digest;
  return state;
}

namespace {
rlimit sStartFileSizeLimit{RLIM_INFINITY, RLIM_INFINITY};
}

void ScannerProcess::ChildSetUp() {
  signal(SIGPIPE, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &sStartFileSizeLimit);
}

void ScannerProcess::ChildAfterPluginCode() {
  alarm(0);
  // A soft limit goes back up to the start's where the hard one allows;
  // beyond that a write fails with EFBIG instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit now{};
  if (getrlimit(RLIMIT_FSIZE, &now) == 0) {
    // The soft limit may not exceed the hard one, or setrlimit refuses: a start value of 500 with
    // a hard limit now at 200 gives 200.
    now.rlim_cur = std::min(sStartFileSizeLimit.rlim_cur, now.rlim_max);
    setrlimit(RLIMIT_FSIZE, &now);
  }
}

void ScannerProcess::ChildExit(int inStatus) { _exit(inStatus); }

}  // namespace refhost

#endif
