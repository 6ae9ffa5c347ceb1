#pragma once
// Programs run by tests as a user runs them: a built tool started as a child
// process with an environment of its own, and shell commands.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

// This process's environment with each "NAME=value" of `set` in place of the
// entry of that name.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& s : set) {
      replaced = replaced || std::strncmp(*e, s.c_str(), s.find('=') + 1) == 0;
    }
    if (!replaced) env.push_back(*e);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// Starts `program` with `args` after its name, the environment `env` and the
// file actions `actions` (null: this process's standard streams). Its pid,
// or -1 when it could not be started.
inline pid_t SpawnProgram(const std::string& program, std::vector<std::string> args,
                          std::vector<std::string> env, const posix_spawn_file_actions_t* actions) {
  args.insert(args.begin(), program);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) {
    return -1;
  }
  return pid;
}

// Waits for a child: its exit code, 128 + the signal that ended it, or -1.
inline int WaitForExit(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a shell command: its exit status (-1 when it did not exit), with what
// it wrote to standard output in *out.
inline int RunShell(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command; true when it exits with 0. When it does not, the test
// fails with the command and the start of what it wrote.
inline bool ShellSucceeds(const std::string& command) {
  std::string output;
  if (RunShell("(" + command + ") 2>&1", &output) == 0) return true;
  ADD_FAILURE() << command << "\n" << output.substr(0, 2000);
  return false;
}
