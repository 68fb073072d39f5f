/*
 * Runs a program as a child process, waits for it to end and returns how it ended with what it
 * wrote to standard output and standard error. Both streams go to temporary files that are read
 * back after the child has ended, so it never blocks on a full pipe. RunProgram has a Windows and
 * a POSIX form, chosen at compile time; RunHost passes it the host's path. If a child cannot be
 * started, std::runtime_error is thrown instead of a result being returned. The other functions
 * are file, folder and library-name helpers.
 */
#include "HostProcess.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#if !defined(_WIN32)
extern char** environ;
#endif

// Works on a copy, so err keeps the exact bytes. On Windows "a\r\nb" comes back as "a\nb";
// elsewhere the text is unchanged.
std::string HostRun::ErrLines() const {
  std::string text = err;
#if defined(_WIN32)
  // Drops only the carriage return and searches again from the start, so "\r\r\n" also shrinks to
  // "\n". A carriage return with no line feed after it stays.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
#endif
  return text;
}

// A file that cannot be opened reads as an empty string, which is why LoadCount() gives 0 before a
// load trace exists.
std::string ReadFile(const std::string& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces earlier content. Binary mode keeps "\n" from becoming "\r\n" on Windows.
void WriteFile(const std::string& inPath, const std::string& inBytes) {
  std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
  out.write(inBytes.data(), static_cast<std::streamsize>(inBytes.size()));
}

// True for folders too. Symbolic links are followed, so a dangling one counts as absent.
bool FileExists(const std::string& inPath) {
  struct stat st;
  return ::stat(inPath.c_str(), &st) == 0;
}

#if defined(_WIN32)

namespace {

// The first call measures and the second fills. The API rejects a zero length, hence the early
// return for empty text.
std::wstring Widen(const std::string& inText) {
  if (inText.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, inText.data(), static_cast<int>(inText.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, inText.data(), static_cast<int>(inText.size()), wide.data(), length);
  return wide;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted, with backslashes doubled only where they precede a quote.
void AppendQuoted(std::wstring& ioLine, const std::wstring& inArgument) {
  ioLine += L'"';
  size_t backslashes = 0;
  for (wchar_t c : inArgument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes is written only once the next character is known: a\b keeps its one
    // backslash, while a\"b gets three before the quote, two for the backslash and one to escape
    // the quote.
    ioLine.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    ioLine += c;
  }
  ioLine.append(backslashes * 2, L'\\');
  ioLine += L'"';
}

// A file the child writes its output to; the handle is inherited.
HANDLE CreateOutputFile(const std::wstring& inPath) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // GetTempFileNameW has already created the file, so it must be opened with CREATE_ALWAYS;
  // CREATE_NEW would fail.
  return CreateFileW(inPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string Narrow(const std::wstring& inText) {
  if (inText.empty()) return std::string();
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, inText.data(), static_cast<int>(inText.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, inText.data(), static_cast<int>(inText.size()), narrow.data(), length, nullptr,
                      nullptr);
  return narrow;
}

}  // namespace

HostRun RunProgram(const std::string& inProgram, const std::vector<std::string>& inArguments,
                   const std::vector<std::pair<std::string, std::string>>& inEnvironment) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t outPath[MAX_PATH + 1];
  wchar_t errPath[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"kho", 0, outPath) == 0 ||
      GetTempFileNameW(folder, L"khe", 0, errPath) == 0) {
    throw std::runtime_error("no temporary files");
  }
  HANDLE out = CreateOutputFile(outPath);
  HANDLE err = CreateOutputFile(errPath);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // A child that reads standard input gets end of file at once instead of waiting on the test's
  // console.
  HANDLE in =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open the child's standard handles");
  }

  const std::wstring program = Widen(inProgram);
  std::wstring commandLine;
  AppendQuoted(commandLine, program);
  for (const std::string& argument : inArguments) {
    commandLine += L' ';
    AppendQuoted(commandLine, Widen(argument));
  }

  // This process's environment with the given variables replaced or added;
  // names compare without regard to case, as Windows does.
  std::vector<std::wstring> variables;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of null-terminated entries, ended by an empty one.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring variable(entry);
      bool replaced = false;
      for (const auto& kv : inEnvironment) {
        // The "=" belongs to the prefix so that PATH does not also replace PATHEXT.
        const std::wstring prefix = Widen(kv.first + "=");
        replaced = replaced || (variable.size() >= prefix.size() &&
                                CompareStringOrdinal(variable.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                                     static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL);
      }
      if (!replaced) variables.push_back(variable);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& kv : inEnvironment) variables.push_back(Widen(kv.first + "=" + kv.second));
  std::wstring environment;
  for (const std::wstring& variable : variables) {
    environment += variable;
    environment += L'\0';
  }
  environment += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // Wine on a busy machine now and then loses a new process in its start-up
  // (ERROR_INTERNAL_ERROR); the start is tried again, as the host's own
  // process starts are.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
    started =
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr, &startup, &process);
    // Read straight after the start, before another call can overwrite it.
    error = GetLastError();
    if (!started && error != ERROR_INTERNAL_ERROR) break;
    // The pause grows with each failed attempt: 20, 40, then 60 ms.
    if (!started) Sleep(20 * attempt);
  }
  // The child holds its own inherited handles. Closing these before the throw below releases them
  // on failure too.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) throw std::runtime_error("cannot start " + inProgram + " (error " + std::to_string(error) + ")");

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  HostRun run;
  // An exception nobody handled ends a process with its code (0xC...).
  if ((code & 0xF0000000u) == 0xC0000000u) {
    // An access violation, 0xC0000005, is stored as -1073741819, so signal must be compared with
    // 0, not tested for being positive.
    run.signal = static_cast<int>(code);
  } else {
    run.exitCode = static_cast<int>(code);
  }
  run.out = ReadFile(Narrow(outPath));
  run.err = ReadFile(Narrow(errPath));
  DeleteFileW(outPath);
  DeleteFileW(errPath);
  return run;
}

#else

HostRun RunProgram(const std::string& inProgram, const std::vector<std::string>& inArguments,
                   const std::vector<std::pair<std::string, std::string>>& inEnvironment) {
  // mkstemp writes the chosen name over the X's, so these arrays must be writable; they later name
  // the files to read and unlink.
  char outTemplate[] = "/tmp/keelson-host-out-XXXXXX";
  char errTemplate[] = "/tmp/keelson-host-err-XXXXXX";
  const int outFd = mkstemp(outTemplate);
  const int errFd = mkstemp(errTemplate);
  if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");

  std::vector<std::string> args{inProgram};
  args.insert(args.end(), inArguments.begin(), inArguments.end());
  std::vector<char*> argv;
  // These pointers refer into args, which must stay unchanged until the spawn; the same holds for
  // envp and env.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    // Comparing one character past the name includes the "=", so PATH does not match PATHS=.
    // Unlike on Windows, case matters.
    for (const auto& kv : inEnvironment)
      if (std::strncmp(*e, (kv.first + "=").c_str(), kv.first.size() + 1) == 0) replaced = true;
    if (!replaced) env.emplace_back(*e);
  }
  for (const auto& kv : inEnvironment) env.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  pid_t pid = 0;
  // No PATH search takes place, so inProgram must be a path. The result is an error number, with 0
  // for success.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outFd);
  close(errFd);
  if (spawned != 0) throw std::runtime_error("cannot start " + inProgram);

  int status = 0;
  // A signal can interrupt the wait; it is then repeated, since status is filled in only on
  // success.
  while (waitpid(pid, &status, 0) < 0) {
  }
  HostRun run;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = ReadFile(outTemplate);
  run.err = ReadFile(errTemplate);
  unlink(outTemplate);
  unlink(errTemplate);
  return run;
}

#endif

// create_directory returns false for a name already taken, so another random number is tried, up
// to 100 times. An empty result means failure, which HostFolderTest::SetUp() asserts against.
std::string MakeTestFolder(const std::string& inPrefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / (inPrefix + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) return candidate.generic_string();
  }
  return std::string();
}

HostRun RunHost(const std::vector<std::string>& inArguments,
                const std::vector<std::pair<std::string, std::string>>& inEnvironment) {
  return RunProgram(KEELSON_HOST_PATH, inArguments, inEnvironment);
}

// Lib("gain") is "gain.dll" on Windows and "gain.so" everywhere else, macOS included.
std::string Lib(const std::string& inStem) {
#if defined(_WIN32)
  return inStem + ".dll";
#else
  return inStem + ".so";
#endif
}
