#pragma once

#include <string_view>

/// True when address has an authority that holds '@': what reads as its host may be only a user
/// name, and the host the address leads to comes after the '@'
/// ("https://geo.craigslist.org@evil.example/"). The authority is read as a browser reads one,
/// after an optional scheme (a letter, then letters, digits, '+', '-' or '.', then ':') and a run
/// of '/' and '\' that follows it, up to the first '/', '?' or '#' or the end ('\' ends it for
/// no reading here, so "https://evil.example\@geo.craigslist.org/" is refused too); tabs and line
/// breaks count for nothing, and nor do C0 bytes and blanks at the start, as browsers drop them.
/// The address has one when that run holds two bytes or more, and after the schemes http, https,
/// ftp, ws and wss (any case) whatever the run, since browsers read "https:host" as
/// "https://host". Any other
/// address, such as a path
/// ("/iso/a@b") or "mailto:a@b", has no authority, and nothing to hide a host in.
bool HidesItsHost(std::string_view address);
