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
  std::string error_output;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

// RunGuarded changes the process's signal handling and writes to standard output or standard
// error, so it runs in a child whose standard output and standard error are pipes. What it writes
// fits into a pipe's buffer, so the pipes are read one after the other.
GuardedEnd RunGuardedInChild(int (*run)(), bool quiet) {
  int output[2];
  int error_output[2];
  EXPECT_EQ(pipe(output), 0);
  EXPECT_EQ(pipe(error_output), 0);
  pid_t child = fork();
  if (child == 0) {
    close(output[0]);
    close(error_output[0]);
    dup2(output[1], STDOUT_FILENO);
    dup2(error_output[1], STDERR_FILENO);
    _exit(RunGuarded(run, quiet));
  }
  close(output[1]);
  close(error_output[1]);
  GuardedEnd end;
  end.output = ReadAll(output[0]);
  end.error_output = ReadAll(error_output[0]);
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
    std::string line;  // the fatal line, without its line end
  } cases[] = {
      {"normal end", [] { return 0; }, 0, ""},
      {"exit code passed on", [] { return 1; }, 1, ""},
      {"failed allocation", []() -> int { throw std::bad_alloc(); }, 1,
       "  Fatal Error: out of memory -- aborting."},
      {"array too long to allocate", []() -> int { throw std::bad_array_new_length(); }, 1,
       "  Fatal Error: out of memory -- aborting."},
      {"other exception", []() -> int { throw std::runtime_error("disk on fire"); }, 1,
       "  Fatal Error: unexpected failure (disk on fire) -- aborting."},
      {"not an exception class", []() -> int { throw 42; }, 1,
       "  Fatal Error: unexpected failure -- aborting."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Shown as usual, the line closes the progress line and has a blank line after it.
    GuardedEnd end = RunGuardedInChild(c.run, false);
    EXPECT_EQ(end.exit_code, c.exit_code);
    EXPECT_EQ(end.output, c.line.empty() ? "" : "\r\n" + c.line + "\r\n\r\n");
    EXPECT_EQ(end.error_output, "");
    // A quiet run has no progress line to close: the line alone goes to standard error.
    end = RunGuardedInChild(c.run, true);
    EXPECT_EQ(end.exit_code, c.exit_code);
    EXPECT_EQ(end.output, "");
    EXPECT_EQ(end.error_output, c.line.empty() ? "" : c.line + "\r\n");
  }
}

}  // namespace
