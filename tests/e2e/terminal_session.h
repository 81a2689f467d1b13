#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// How the tool is started.
struct SessionOptions {
  /// Working directory of the tool; it writes its file there.
  std::string directory;
  /// When set, standard output goes to this file instead of the terminal.
  std::string stdout_file;
  /// Without a terminal the tool runs in a new session with no controlling terminal, standard
  /// input at its end and standard error to /dev/null.
  bool with_terminal = true;
  /// The tool runs as a job of a stand-in for a shell with job control, which leads the session:
  /// in a process group of its own, at first in the terminal's foreground, where stop signals
  /// stop it and from where the shell can move it to the background and back. Needs a terminal.
  bool as_a_job = false;
  /// Resource limits (RLIMIT_*, value for soft and hard limit) the tool starts with.
  std::vector<std::pair<int, rlim_t>> limits;
  /// When set, standard error goes to this file instead of the terminal (or /dev/null).
  std::string stderr_file;
  /// When set, standard output, or standard error, goes to a pipe whose reading end is closed:
  /// every write to it fails, or raises SIGPIPE where that is not ignored.
  bool stdout_to_closed_pipe = false;
  bool stderr_to_closed_pipe = false;
  /// The tool's arguments, after its name.
  std::vector<std::string> arguments;
  /// Variables ("NAME=value") the tool finds in its environment beside PATH (and Wine's own).
  std::vector<std::string> environment;
  /// Under Wine, the tool is started by cmd.exe, as from a command prompt window: the two share
  /// the console. Without Wine it makes no difference.
  bool from_command_prompt = false;
  /// When set, this program runs in place of the tool, as the tool would: under Wine, in the
  /// tool's Wine prefix, when the tool runs there.
  std::string program;
};

/// The real tool running on a pseudo-terminal of its own (or with none at all). The terminal
/// passes the tool's bytes through unchanged (no LF to CR LF mapping), so the transcript holds
/// exactly what the tool wrote to it.
class TerminalSession {
 public:
  explicit TerminalSession(const SessionOptions& options);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  /// Types bytes on the keyboard.
  void Type(std::string_view keys);
  /// Reads terminal output until the transcript contains text; false on timeout, or as soon as
  /// the tool has ended without writing it.
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout);
  /// Waits until the terminal holds at least bytes of typed input that the line discipline has
  /// passed on as data (not turned into signals) and nobody has read; false on timeout.
  bool WaitForUnreadInput(std::size_t bytes, std::chrono::milliseconds timeout);
  /// How many bytes of typed input the terminal holds for whoever reads it next: after the tool,
  /// that would be the shell.
  std::size_t UnreadInput() const;
  /// Waits until no signal is pending for the tool any more: each one sent has been delivered
  /// (and caught or ignored) or has ended it. False on timeout.
  bool WaitForSignalsDelivered(std::chrono::milliseconds timeout);
  /// Waits for the tool to end (killing it after timeout) and gives its wait status.
  int WaitForExit(std::chrono::milliseconds timeout);
  /// Sends a signal to the tool.
  void Signal(int signal_number);
  /// True while the tool has not ended.
  bool Running();
  /// The tool's process (under Wine, Wine's).
  pid_t tool_pid() const { return tool_; }

  /// For a job: the shell takes the terminal's foreground, and the tool goes on (or stays
  /// stopped) in the background.
  void MoveToBackground();
  /// For a job: the shell gives the terminal's foreground back to the tool and continues it, as
  /// the command fg does.
  void BringToForeground();
  /// For a job: waits until the tool has stopped once more than the earlier calls counted. False
  /// on timeout, or when the tool has ended.
  bool WaitForStop(std::chrono::milliseconds timeout);

  const std::string& transcript() const { return transcript_; }
  /// The modes of the tool's terminal as they stand now.
  termios TerminalModes() const;
  /// The modes of the tool's terminal before the tool started, which it may have changed by the
  /// time the constructor returns.
  const termios& ModesAtStart() const { return modes_at_start_; }
  /// Sets the modes of the tool's terminal, as a shell does when it takes the terminal back.
  void SetTerminalModes(const termios& modes);
  /// Waits until the modes of the tool's terminal differ from these; false on timeout.
  bool WaitForModesOtherThan(const termios& modes, std::chrono::milliseconds timeout) const;

 private:
  // Waits up to timeout for output or the tool's end, then reads all output there is.
  void ReadAvailable(std::chrono::milliseconds timeout);
  void ReadWaitingOutput();

  // Reads what the stand-in shell of a job reports, waiting up to timeout for the first report.
  void ReadShellReports(std::chrono::milliseconds timeout);
  void CommandShell(char command);

  int master_ = -1;
  int slave_ = -1;
  termios modes_at_start_{};
  pid_t child_ = -1;    // the tool, or the stand-in shell of a job
  pid_t tool_ = -1;     // the tool
  int child_end_ = -1;  // a descriptor of the child process that turns readable when it ends
  int status_ = -1;     // the tool's wait status once it has ended
  // A job's stand-in shell: the pipes to give it commands and to read its reports, and what
  // they told.
  int shell_commands_ = -1;
  int shell_reports_ = -1;
  int shell_answers_ = 0;
  int stops_ = 0;
  int stops_counted_ = 0;
  std::string transcript_;
};

/// True when two sets of terminal modes agree in every flag and control character.
bool SameModes(const termios& a, const termios& b);

/// Path of the tool as built.
const char* ToolBinary();

/// The command that starts the tool: the tool as built, or, when the environment variable
/// QUINDRALOTEX_WINDOWS_TOOL names a quindralotex.exe, that .exe under Wine, in the prefix that
/// WINEPREFIX names or else in the directory "wine" beside the .exe.
std::vector<std::string> ToolCommand();

/// True when the tool is the Windows build, run under Wine.
bool ToolRunsUnderWine();

/// True when a wait status tells of an exit with this code.
inline bool ExitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

/// True when a wait status tells of an end by this signal.
inline bool EndedBy(int status, int signal_number) {
  return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

/// Reads a whole file; the empty text when it is missing.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);
bool FileExists(const std::string& path);
/// Waits until the file holds exactly these bytes, looking again at each change in its
/// directory; false on timeout.
bool WaitForFile(const std::string& path, std::string_view bytes,
                 std::chrono::milliseconds timeout);
/// Waits until what the file holds passes holds, looking again at each change in its
/// directory; false on timeout.
bool WaitForFileThat(const std::string& path,
                     const std::function<bool(const std::string& bytes)>& holds,
                     std::chrono::milliseconds timeout);

/// A fresh directory under the system's temporary directory, removed with its files.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};
