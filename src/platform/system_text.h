// Text between the system's narrow code page and UTF-8, for the inspector
// and the mend tool: they keep every path as the bytes the system gave
// (and open files by them), show it to people as characters, and give it
// to scripts in UTF-8. On Windows the narrow code page is the ANSI code
// page (Windows-1251 on a Russian system); elsewhere paths are bytes that
// are, as a rule, UTF-8 already, and nothing is converted.
#pragma once

#include <string>

#include "platform/platform.h"

// `bytes` in the system's narrow code page as UTF-8: on Windows converted
// from the ANSI code page; elsewhere the bytes themselves.
std::string utf8_from_system(const std::string& bytes);

// Writes UTF-8 `text` to standard output as the system's console programs
// write text: on Windows a console gets the characters themselves, a file
// or pipe the text in the ANSI code page (a character it lacks becomes
// '?'); elsewhere the bytes go out as they are.
Status write_utf8_stdout(const std::string& text);

// The same for standard error; a failure is not reported.
void write_utf8_stderr(const std::string& text);
