// The console on POSIX systems: standard output for text, a terminal for the cursor, and the
// controlling terminal, switched to raw input, for keys.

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

constexpr int kOutput = STDOUT_FILENO;
constexpr int kNoDescriptor = -1;

int g_screen = kNoDescriptor;
// Atomic, as a signal handler may shut the console down at any moment (ShutDownConsole).
std::atomic<int> g_keyboard{kNoDescriptor};
std::atomic<bool> g_keyboard_is_terminal{false};
termios g_saved_modes{};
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

// Raw input as the console's input mode 0: no line editing, no echo, no signal keys, so Ctrl+C
// arrives as the byte 3 and Enter as 13. Output processing stays as it is.
void EnterRawInput() {
  if (tcgetattr(g_keyboard, &g_saved_modes) != 0) return;
  termios raw = g_saved_modes;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_keyboard_is_terminal = true;
  // TCSANOW keeps keys typed before the prompt.
  if (tcsetattr(g_keyboard, TCSANOW, &raw) != 0) g_keyboard_is_terminal = false;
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

void SetUpConsole() {
  SetSignalAction(SIGINT, SIG_IGN);
  SetSignalAction(SIGQUIT, SIG_IGN);
  SetSignalAction(SIGPIPE, SIG_IGN);

  if (isatty(STDOUT_FILENO)) {
    g_screen = STDOUT_FILENO;
  } else if (isatty(STDERR_FILENO)) {
    g_screen = STDERR_FILENO;
  }

  g_keyboard = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (g_keyboard == kNoDescriptor) {
    g_keyboard = STDIN_FILENO;  // no terminal at all: keys come from standard input
    return;
  }
  EnterRawInput();
}

// Only async-signal-safe calls, in an order that leaves nothing undone wherever a fatal signal
// handler (which ends the run through here) breaks in.
void ShutDownConsole() {
  if (g_keyboard_is_terminal) tcsetattr(g_keyboard, TCSANOW, &g_saved_modes);
  g_keyboard_is_terminal = false;
  const int keyboard = g_keyboard.exchange(kNoDescriptor);
  if (keyboard != kNoDescriptor && keyboard != STDIN_FILENO) close(keyboard);
}

void WriteText(std::string_view text) {
  WriteAll(kOutput, text);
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
