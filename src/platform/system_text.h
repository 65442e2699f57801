// Text for the inspector and the mend tool: their arguments as the system
// keeps them, paths as text for people and scripts, and text written as
// the system's console programs write it. They keep every path as the
// bytes the platform layer takes (on Windows the UTF-8 form of the UTF-16
// names the system keeps; elsewhere the bytes of the name, as a rule UTF-8
// already), show it to people as characters, and give it to scripts in
// UTF-8.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// The arguments after the program name: on Windows the wide arguments the
// system keeps, as UTF-8, with * and ? expanded to the names they match
// (the system's own console programs do so); elsewhere `argv` as given.
std::vector<std::string> program_arguments(int argc, char** argv);

// A path's bytes as UTF-8 text: the bytes themselves, which are UTF-8
// wherever the platform layer hands paths over in it (Windows).
std::string utf8_from_system(const std::string& bytes);

// Writes UTF-8 `text` to standard output as the system's console programs
// write text: on Windows a console gets the characters themselves, a file
// or pipe the text in the ANSI code page (a character it lacks becomes
// '?', never a look-alike); elsewhere the bytes go out as they are.
Status write_utf8_stdout(const std::string& text);

// The same for standard error; a failure is not reported.
void write_utf8_stderr(const std::string& text);
