#pragma once

#include <string>
#include <string_view>

// Byte-text helpers for reading geo pages. All run in time linear in their input.

/// Removes every occurrence of pattern from text, in place, found left to right in one pass;
/// bytes that a removal brings together are not searched again.
void RemoveAllInPlace(std::string& text, std::string_view pattern);

/// Decodes &amp; &lt; &gt; &quot; &apos; and numeric references (&#233; &#xE9;) of valid code
/// points, written as UTF-8, in one pass from left to right. Anything else stays as it is.
std::string DecodeCharacterReferences(std::string_view text);

/// Blanks, tabs, line feeds, carriage returns and form feeds: the white space of HTML.
bool IsWhiteSpaceByte(char c);

/// Writes the name a link's text gives, at out in one pass, and gives where it ends: its
/// character references decoded, every run of white space made one blank and none left at either
/// end, then in mixed case (the first ASCII letter of every word upper case, the other ASCII
/// letters lower case; letters and bytes from 0x80 up make words, every other byte separates
/// them, and bytes from 0x80 up are never changed). It is never longer than text, and out may
/// lie in the same buffer as text, at text's start or before it: each byte is written only after
/// the bytes of text it stands for were read, so a page can be read in its own bytes.
char* WriteLinkName(char* out, std::string_view text);

/// Writes the address a link gives, DecodeCharacterReferences(text) without white space at either
/// end, at out in the same way, and gives where it ends.
char* WriteLinkAddress(char* out, std::string_view text);
