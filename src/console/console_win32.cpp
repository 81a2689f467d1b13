// The console on Windows: standard output (or standard error) for text, a console screen for the
// cursor, and the console's own keyboard ("CONIN$") for keys, even when standard input is
// redirected.

#include <windows.h>

#include "console/console.h"
#include "console/key_event.h"

namespace {

constexpr DWORD kScreenMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr DWORD kInputMode = 0;  // no line editing, no echo, Ctrl+C as a key
constexpr UINT kUtf8 = 65001;

// A console mode or code page as it was before the run, to be put back at its end.
struct SavedMode {
  bool saved = false;
  DWORD mode = 0;
};

HANDLE g_output = INVALID_HANDLE_VALUE;
HANDLE g_screen = INVALID_HANDLE_VALUE;
HANDLE g_input = INVALID_HANDLE_VALUE;
HANDLE g_keyboard = INVALID_HANDLE_VALUE;
SavedMode g_screen_mode;
SavedMode g_input_mode;
SavedMode g_output_code_page;

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

void SetModeSaving(HANDLE handle, DWORD mode, SavedMode& saved) {
  DWORD earlier = 0;
  if (!GetConsoleMode(handle, &earlier)) return;
  if (SetConsoleMode(handle, mode)) saved = {true, earlier};
}

void RestoreMode(HANDLE handle, SavedMode& saved) {
  if (saved.saved) SetConsoleMode(handle, saved.mode);
  saved.saved = false;
}

// Page text and city names are UTF-8; without this the console shows them in its OEM code page.
void UseUtf8Output() {
  UINT earlier = GetConsoleOutputCP();
  if (earlier != 0 && earlier != kUtf8 && SetConsoleOutputCP(kUtf8)) {
    g_output_code_page = {true, earlier};
  }
}

void RestoreConsole() {
  RestoreMode(g_screen, g_screen_mode);
  RestoreMode(g_input, g_input_mode);
  if (g_output_code_page.saved) SetConsoleOutputCP(g_output_code_page.mode);
  g_output_code_page.saved = false;
}

// Ctrl+C and Ctrl+Break do nothing. Closing the console ends the process whatever the answer,
// so the console gets its modes back first, and the answer "not handled" passes the event on to
// the handlers installed before this one (the fatal ends) and then to the system.
BOOL WINAPI ConsoleControlHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
      RestoreConsole();
      return FALSE;
    default:
      return FALSE;
  }
}

bool HasVisibleCursor(HANDLE handle) {
  CONSOLE_CURSOR_INFO cursor{};
  return GetConsoleCursorInfo(handle, &cursor) && cursor.dwSize != 0;
}

void CheckCursor() {
  if (HasVisibleCursor(g_screen) || HasVisibleCursor(g_output)) return;
  CONSOLE_CURSOR_INFO cursor{10, TRUE};
  SetConsoleCursorInfo(g_screen, &cursor);
}

// The next key of a console's input; the empty text when the console fails.
std::string KeyFromConsole(HANDLE keyboard) {
  for (;;) {
    // The handle is signalled while events wait in the input queue.
    if (WaitForSingleObject(keyboard, INFINITE) != WAIT_OBJECT_0) return {};
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputA(keyboard, &record, 1, &got)) return {};
    if (got != 1) continue;
    ConsoleKeyEvent event;
    event.is_key_event = record.EventType == KEY_EVENT;
    if (event.is_key_event) {
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      event.key_down = key.bKeyDown != FALSE;
      event.character = static_cast<std::uint8_t>(key.uChar.AsciiChar);
      event.virtual_scan_code = key.wVirtualScanCode;
      event.control_key_state = key.dwControlKeyState;
    }
    if (std::optional<std::string> text = KeyTextOfEvent(event)) return *text;
  }
}

void WriteAll(HANDLE output, std::string_view text) {
  if (text.empty()) return;
  DWORD written = 0;
  // One call, so that a console in UTF-8 never sees a character cut in two; a short or failed
  // write is dropped.
  WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

bool HasKeyboard() {
  HANDLE keyboard =
      CreateFileA("CONIN$", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (keyboard == INVALID_HANDLE_VALUE) return false;
  CloseHandle(keyboard);
  return true;
}

// A write to a pipe that no one reads fails with ERROR_NO_DATA: Windows has no SIGPIPE.
void LetWritesToClosedOutputFail() {}

void SetUpConsole(TextOutput text_output) {
  g_output = GetStdHandle(text_output == TextOutput::kStandardError ? STD_ERROR_HANDLE
                                                                    : STD_OUTPUT_HANDLE);
  g_input = GetStdHandle(STD_INPUT_HANDLE);
  g_screen = IsConsole(g_output) ? g_output : GetStdHandle(STD_ERROR_HANDLE);
  // Writing too, which emptying the input queue at the end needs.
  g_keyboard = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);

  SetModeSaving(g_screen, kScreenMode, g_screen_mode);
  SetModeSaving(g_input, kInputMode, g_input_mode);
  if (IsConsole(g_screen)) UseUtf8Output();
  SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
  CheckCursor();
}

void ShutDownConsole() {
  RestoreConsole();
  HANDLE keyboard = InterlockedExchangePointer(&g_keyboard, INVALID_HANDLE_VALUE);
  if (keyboard == INVALID_HANDLE_VALUE) return;
  // Keys typed during the sweep were not shown; the shell that reads the console next would take
  // them as typed for it.
  FlushConsoleInputBuffer(keyboard);
  CloseHandle(keyboard);
}

void WriteText(std::string_view text) {
  WriteAll(g_output, text);
}

void WriteErrorText(std::string_view text) {
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), text);
}

void MoveCursorToLineStart() {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (!GetConsoleScreenBufferInfo(g_screen, &screen)) return;
  COORD to = screen.dwCursorPosition;
  to.X = 0;
  SetConsoleCursorPosition(g_screen, to);
}

std::string WaitForKey() {
  // Without the console's keyboard (it could not be opened after HasKeyboard) no key comes.
  if (g_keyboard == INVALID_HANDLE_VALUE) return {};
  return KeyFromConsole(g_keyboard);
}

void HoldOwnConsoleWindow() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // A console that Explorer opened for the tool lists the tool alone; one of cmd.exe, PowerShell
  // or a terminal lists the shell as well, and stays open after the tool.
  DWORD processes[2] = {};
  if (!IsConsole(input) || !IsConsole(output) || GetConsoleProcessList(processes, 2) != 1) return;
  SavedMode input_mode;
  SetModeSaving(input, kInputMode, input_mode);
  // A key pressed during the sweep would otherwise close the window before it is read; one
  // pressed once the line is there must count, so the queue is emptied before it is written.
  FlushConsoleInputBuffer(input);
  constexpr char kPrompt[] = "Press any key to close this window.";
  DWORD written = 0;
  WriteFile(output, kPrompt, sizeof kPrompt - 1, &written, nullptr);
  KeyFromConsole(input);
  RestoreMode(input, input_mode);
  WriteFile(output, "\r\n", 2, &written, nullptr);
}
