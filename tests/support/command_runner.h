// SPDX-License-Identifier: BSD-2-Clause
// Runs the built quarn command (QUARN_TOOL_PATH) as a child process with an
// environment and a working directory of the test's choosing, and collects
// its exit status and both output streams.
#ifndef QUARN_TESTS_COMMAND_RUNNER_H
#define QUARN_TESTS_COMMAND_RUNNER_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace quarn_test {

struct CommandRun {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out, err;
};

struct CommandSetup {
  std::string cwd;                 // "": the test's own
  std::vector<std::string> unset;  // variables taken out, e.g. "QUARN_KEY_FILE"
  std::vector<std::string> set;    // "NAME=value", added after
  std::string shell;  // shell commands run first, e.g. "ulimit -v 1000;"
  int in = -1;        // standard input: -1 for an empty file
  int out = -1;       // standard output: -1 for a file under `io`
};

// Starts quarn with `args`, standard input and output as `setup` says and
// the streams not given captured in files under `io` (a directory of the
// test's); returns its process id, or -1 when it could not be started.
inline pid_t startQuarn(const std::vector<std::string>& args, const TempDir& io,
                        const CommandSetup& setup = {}) {
  std::vector<std::string> argStore = {QUARN_TOOL_PATH};
  if (!setup.shell.empty())
    argStore = {"/bin/sh", "-c", setup.shell + " exec \"$0\" \"$@\"",
                QUARN_TOOL_PATH};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    bool keep = true;
    for (const std::string& name : setup.unset)
      keep &= std::strncmp(*e, (name + "=").c_str(), name.size() + 1) != 0;
    if (keep) envStore.push_back(*e);
  }
  envStore.insert(envStore.end(), setup.set.begin(), setup.set.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  for (auto& e : envStore) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  const std::string in = io.write(".stdin", "");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (setup.in >= 0)
    posix_spawn_file_actions_adddup2(&actions, setup.in, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  if (setup.out >= 0) {
    io.write(".stdout", "");  // nothing captured
    posix_spawn_file_actions_adddup2(&actions, setup.out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, io.path(".stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, io.path(".stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!setup.cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for the quarn that startQuarn started and collects what it left.
inline CommandRun finishQuarn(pid_t pid, const TempDir& io) {
  CommandRun run;
  if (pid < 0) return run;
  int wait = 0;
  waitpid(pid, &wait, 0);
  if (WIFEXITED(wait)) run.status = WEXITSTATUS(wait);
  run.out = readFile(io.path(".stdout"));
  run.err = readFile(io.path(".stderr"));
  return run;
}

// Runs quarn with `args` to its end.
inline CommandRun runQuarn(const std::vector<std::string>& args,
                           const TempDir& io, const CommandSetup& setup = {}) {
  return finishQuarn(startQuarn(args, io, setup), io);
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_COMMAND_RUNNER_H
