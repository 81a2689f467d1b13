#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The console of the run: text to standard output, cursor moves to the screen, keys from the
// keyboard of the terminal. None of these operations reports an error; output that cannot be
// written is dropped.

/// Takes the output, screen and keyboard, puts the keyboard into raw input and arranges that
/// interrupt keys do not end the run. Call once, before any other operation.
void SetUpConsole();

/// Puts back the terminal modes that SetUpConsole changed and lets the keyboard go. Safe to call
/// more than once, and from a signal handler (or its platform's equivalent) at any moment.
void ShutDownConsole();

/// Writes every byte of text, unchanged; the bytes are out when the call returns.
void WriteText(std::string_view text);

/// Writes carriage return and line feed.
void WriteLineEnd();

/// Moves the cursor of the screen to a column of its row; only column 1 is supported where the
/// screen is a terminal. Without a screen nothing happens; nothing goes to redirected output.
void MoveCursorToColumn(std::int32_t column);

/// Blanks the first 79 columns of the cursor's row and leaves the cursor at column 1.
void EraseCurrentLine();

/// Waits for the next key and gives its text (see key_decoder.h). Keys typed ahead count. Gives
/// the empty text when no key can ever come (no terminal, and standard input at its end).
std::string WaitForKey();

/// Blocks the calling thread for the given time.
void Pause(std::uint32_t milliseconds);
