#include "HostProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

std::string ReadFile(const std::string& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& inPath, const std::string& inBytes) {
  std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
  out.write(inBytes.data(), static_cast<std::streamsize>(inBytes.size()));
}

bool FileExists(const std::string& inPath) {
  struct stat st;
  return ::stat(inPath.c_str(), &st) == 0;
}

HostRun RunHost(const std::vector<std::string>& inArguments,
                const std::vector<std::pair<std::string, std::string>>& inEnvironment) {
  char outTemplate[] = "/tmp/keelson-host-out-XXXXXX";
  char errTemplate[] = "/tmp/keelson-host-err-XXXXXX";
  const int outFd = mkstemp(outTemplate);
  const int errFd = mkstemp(errTemplate);
  if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");

  std::vector<std::string> args{KEELSON_HOST_PATH};
  args.insert(args.end(), inArguments.begin(), inArguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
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
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outFd);
  close(errFd);
  if (spawned != 0) throw std::runtime_error("cannot start keelson-host");

  int status = 0;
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
