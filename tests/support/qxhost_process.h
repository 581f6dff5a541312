#pragma once

// Test-only: the qxhost program run as a separate process, for the tests that kill it or run
// several at once. The including test's target defines QXHOST_PATH, the program's file.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef QXHOST_PATH
#error "QXHOST_PATH names the qxhost program the test runs"
#endif

namespace qx::test {

// Runs qxhost with AArgs, standard input from /dev/null, standard output and error into AOutput.
// With APid: answers 0 at once and leaves the process running under *APid for the caller to wait
// for; otherwise waits and answers the exit status as waitpid gives it.
inline int SpawnQxhost(const std::vector<std::string>& AArgs, const std::filesystem::path& AOutput,
                       pid_t* APid = nullptr) {
  std::vector<std::string> args = {QXHOST_PATH};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(AOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (APid) {
    *APid = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The whole text of the file APath; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& APath) {
  std::ifstream in(APath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qx::test
