#include "run/fatal_ends.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

struct GuardedEnd {
  int exit_code = -1;
  std::string output;
};

// RunGuarded changes the process's signal handling and writes to standard output, so it runs in
// a child whose standard output is a pipe.
GuardedEnd RunGuardedInChild(int (*run)()) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], STDOUT_FILENO);
    _exit(RunGuarded(run));
  }
  close(pipe_fds[1]);
  GuardedEnd end;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    end.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  end.exit_code = WEXITSTATUS(status);
  return end;
}

TEST(RunGuarded, EscapedExceptionEndsWithOneFatalLineAndExitCodeOne) {
  const struct {
    const char* label;
    int (*run)();
    int exit_code;
    std::string output;
  } cases[] = {
      {"normal end", [] { return 0; }, 0, ""},
      {"exit code passed on", [] { return 1; }, 1, ""},
      {"failed allocation", []() -> int { throw std::bad_alloc(); }, 1,
       "\r\n  Fatal Error: out of memory -- aborting.\r\n\r\n"},
      {"array too long to allocate", []() -> int { throw std::bad_array_new_length(); }, 1,
       "\r\n  Fatal Error: out of memory -- aborting.\r\n\r\n"},
      {"other exception", []() -> int { throw std::runtime_error("disk on fire"); }, 1,
       "\r\n  Fatal Error: unexpected failure (disk on fire) -- aborting.\r\n\r\n"},
      {"not an exception class", []() -> int { throw 42; }, 1,
       "\r\n  Fatal Error: unexpected failure -- aborting.\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GuardedEnd end = RunGuardedInChild(c.run);
    EXPECT_EQ(end.exit_code, c.exit_code);
    EXPECT_EQ(end.output, c.output);
  }
}

}  // namespace
