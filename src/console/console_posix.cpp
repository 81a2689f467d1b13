// The console on POSIX systems: standard output (or standard error) for text, a terminal for the
// cursor, and the controlling terminal, switched to raw input, for keys.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "console/console.h"
#include "console/key_decoder.h"

namespace {

constexpr int kNoDescriptor = -1;

int g_output = STDOUT_FILENO;
int g_screen = kNoDescriptor;
// Atomic, as a signal handler may shut the console down at any moment (ShutDownConsole), or
// give the terminal back and take it again around a stop of the run.
std::atomic<int> g_keyboard{kNoDescriptor};
std::atomic<bool> g_keyboard_is_terminal{false};
// From the set-up to the shut-down: the terminal is to be in raw input while the run owns it.
std::atomic<bool> g_raw_input_wanted{false};
termios g_saved_modes{};
termios g_raw_modes{};
// Bytes read from the keyboard beyond the last key given out.
std::string g_pending_input;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // output is gone; dropped as the console would drop it
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void SetSignalAction(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Takes the raw input modes again after a stop, provided the run is continued in the
// foreground; in the background the terminal belongs to others, and the next continuation in
// the foreground (which always comes with SIGCONT) takes it. Also after SIGSTOP, which cannot
// be caught: an interactive shell puts its own modes back when a job stops.
void TakeTerminalAgain() {
  const int keyboard = g_keyboard;
  if (g_raw_input_wanted && g_keyboard_is_terminal && tcgetpgrp(keyboard) == getpgrp()) {
    tcsetattr(keyboard, TCSANOW, &g_raw_modes);
  }
}

void ResumeOnContinue(int) {
  const int saved_errno = errno;
  TakeTerminalAgain();
  errno = saved_errno;
}

// The terminal's own modes back, and the keys typed and not read discarded: with echo off the
// user did not see them, and the shell that reads the terminal next would run them. The modes go
// back first, so that a key typed in between is discarded too. TCSAFLUSH would do both at once,
// but it also waits for the output to drain, which a terminal that is not read never does. From
// the background the keys are the foreground's (a shell's, say), and stay.
void GiveTerminalBack() {
  const int keyboard = g_keyboard;
  tcsetattr(keyboard, TCSANOW, &g_saved_modes);
  if (tcgetpgrp(keyboard) == getpgrp()) tcflush(keyboard, TCIFLUSH);
}

// A stop signal stops the run as it would stop any program, but with the terminal's own modes
// back for the time of the stop, and the keys typed blind discarded. Every signal is blocked while
// this runs (CatchJobControl), SIGTTOU too, so giving the modes back from the background cannot
// stop the process half way.
void StopOnSignal(int signal_number) {
  const int saved_errno = errno;
  if (g_keyboard_is_terminal) GiveTerminalBack();
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(signal_number, &stop, &ours);
  raise(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  // The process stops here until it is continued. In a process group that no shell controls
  // (an orphaned one) the system drops the stop, and the run goes on at once.
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  sigprocmask(SIG_BLOCK, &just_this, nullptr);
  sigaction(signal_number, &ours, nullptr);
  TakeTerminalAgain();
  errno = saved_errno;
}

void CatchJobControl() {
  struct sigaction action {};
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  action.sa_handler = ResumeOnContinue;
  sigaction(SIGCONT, &action, nullptr);
  action.sa_handler = StopOnSignal;
  for (int stop_signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    // Ignored from the start, as a shell without job control leaves them: never stopped.
    struct sigaction before {};
    if (sigaction(stop_signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(stop_signal, &action, nullptr);
  }
}

// Raw input as the console's input mode 0: no line editing, no echo, no signal keys, so Ctrl+C
// arrives as the byte 3 and Enter as 13. Output processing stays as it is.
void EnterRawInput() {
  if (tcgetattr(g_keyboard, &g_saved_modes) != 0) return;
  g_raw_modes = g_saved_modes;
  g_raw_modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
  g_raw_modes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT));
  g_raw_modes.c_cc[VMIN] = 1;
  g_raw_modes.c_cc[VTIME] = 0;
  g_keyboard_is_terminal = true;
  g_raw_input_wanted = true;
  CatchJobControl();
  // TCSANOW keeps keys typed before the prompt. Started in the background, the run stops here
  // until it is brought to the foreground.
  if (tcsetattr(g_keyboard, TCSANOW, &g_raw_modes) != 0) {
    g_raw_input_wanted = false;
    g_keyboard_is_terminal = false;
  }
}

// Waits for keyboard input; -1 waits for ever. False on a timeout.
bool WaitForInput(int timeout_ms) {
  pollfd watch{g_keyboard, POLLIN, 0};
  for (;;) {
    int ready = poll(&watch, 1, timeout_ms);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return true;  // let the read report the trouble
  }
}

// Reads what the keyboard has; false at the end of the input or on an error.
bool ReadInput(std::string& input) {
  char buffer[64];
  for (;;) {
    ssize_t got = read(g_keyboard, buffer, sizeof buffer);
    if (got > 0) {
      input.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

class TerminalKeyboard final : public KeyboardBytes {
 public:
  bool ReadMore(std::string& input, int timeout_ms) override {
    return WaitForInput(timeout_ms) && ReadInput(input);
  }
};

}  // namespace

bool HasKeyboard() {
  const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal == kNoDescriptor) return false;
  close(terminal);
  return true;
}

void LetWritesToClosedOutputFail() {
  SetSignalAction(SIGPIPE, SIG_IGN);
}

void SetUpConsole(TextOutput text_output) {
  SetSignalAction(SIGINT, SIG_IGN);
  SetSignalAction(SIGQUIT, SIG_IGN);
  LetWritesToClosedOutputFail();

  g_output = text_output == TextOutput::kStandardError ? STDERR_FILENO : STDOUT_FILENO;
  if (isatty(g_output)) {
    g_screen = g_output;
  } else if (isatty(STDERR_FILENO)) {
    g_screen = STDERR_FILENO;
  }

  // Without a terminal (it went away after HasKeyboard) there is no keyboard: no key comes.
  g_keyboard = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (g_keyboard != kNoDescriptor) EnterRawInput();
}

// Only async-signal-safe calls, in an order that leaves nothing undone wherever a signal handler
// breaks in: a fatal one (which ends the run through here) restores the modes once more, and a
// continuation of the run no longer takes raw input once the wish for it is gone.
void ShutDownConsole() {
  g_raw_input_wanted = false;
  if (g_keyboard_is_terminal) GiveTerminalBack();
  const int keyboard = g_keyboard.exchange(kNoDescriptor);
  if (keyboard != kNoDescriptor) close(keyboard);
}

void WriteText(std::string_view text) {
  WriteAll(g_output, text);
}

void WriteErrorText(std::string_view text) {
  WriteAll(STDERR_FILENO, text);
}

void MoveCursorToLineStart() {
  if (g_screen == kNoDescriptor) return;
  WriteAll(g_screen, "\r");
}

std::string WaitForKey() {
  if (g_keyboard == kNoDescriptor) return {};
  TerminalKeyboard keyboard;
  return ReadKey(g_pending_input, keyboard);
}

// A terminal's window belongs to the terminal, which outlives the tool.
void HoldOwnConsoleWindow() {}
