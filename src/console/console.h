#pragma once

#include <string>
#include <string_view>

// The console of the run: text to standard output (or to standard error while standard output
// carries the city list), cursor moves to the screen, keys from the keyboard of the console or
// terminal. None of these operations reports an error; output that cannot be written is dropped.
// Every platform's layer gives keys in the form WaitForKey states.

/// True when there is a keyboard to ask on: the process's controlling terminal can be opened
/// (POSIX), or the console's own input, "CONIN$" (Windows). Changes nothing; may be called before
/// SetUpConsole.
bool HasKeyboard();

/// Makes a write to standard output or standard error that no one reads any more (a closed pipe
/// or socket) fail like any other failed write, instead of ending the process by a signal. Where
/// the platform sends no such signal it does nothing. May be called before SetUpConsole, and more
/// than once.
void LetWritesToClosedOutputFail();

/// Where the run's text goes.
enum class TextOutput { kStandardOutput, kStandardError };

/// Takes the output, screen and keyboard, puts the keyboard into raw input and arranges that
/// interrupt keys do not end the run. Text goes to text_output from then on; the screen is that
/// output when it is a terminal (or console), else standard error when that is one, else there is
/// none. Where the platform stops and continues programs, a stopped run gives the terminal its own
/// modes back and takes raw input again when it is continued in the foreground; a write to closed
/// output fails (LetWritesToClosedOutputFail). Call once, before any other operation.
void SetUpConsole(TextOutput text_output);

/// Puts back the console or terminal modes that SetUpConsole changed, discards the keys typed and
/// not read (typed blind, with echo off, they must not reach the shell that takes the terminal
/// next) and lets the keyboard go. Safe to call more than once, and from a signal handler (or its
/// platform's equivalent) at any moment.
void ShutDownConsole();

/// Writes every byte of text, unchanged, to the output that SetUpConsole chose (standard output
/// before it); the bytes are out when the call returns.
void WriteText(std::string_view text);

/// Writes every byte of text, unchanged, to standard error; the bytes are out when the call
/// returns.
void WriteErrorText(std::string_view text);

/// Writes carriage return and line feed.
void WriteLineEnd();

/// Moves the cursor of the screen to the first column of its row. Without a screen nothing
/// happens; nothing goes to redirected output.
void MoveCursorToLineStart();

/// Blanks the first 79 columns of the cursor's row and leaves the cursor at column 1.
void EraseCurrentLine();

/// Waits for the next key and gives its text. Keys typed ahead count; Shift, Ctrl, Alt and the
/// lock keys alone are no key. The text of a key is the byte of its character (y 121, Enter 13,
/// Esc 27, Ctrl+C 3) or, where the terminal sends one, the bytes of its UTF-8 character; a key
/// without a character is the byte 0 and its PC scan code (up arrow 0 72, F1 0 59), and so is
/// Alt with a letter (Alt+Y 0 21); a key the layer cannot name is 0 0. No key but y and Y folds
/// to "y". Gives the empty text when no key can ever come: the keyboard has gone, or there was
/// none to take at SetUpConsole (HasKeyboard said so before the run asked).
std::string WaitForKey();

/// On Windows, when the tool's console has no other process attached (it was opened for the
/// tool alone, as when the tool is started from Explorer, and closes when the tool ends) and
/// standard input and output are that console: writes "Press any key to close this window."
/// and waits for one key, keys typed before it not counting. Started from a shell or a
/// terminal, or with input or output redirected, and on every other platform, does nothing.
/// Call after ShutDownConsole, once the last line is written.
void HoldOwnConsoleWindow();
