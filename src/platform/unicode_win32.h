// UTF-8 and UTF-16 for the tools' Windows files (folders, arguments,
// output): the names the system keeps in UTF-16 are UTF-8 inside the tools.
#pragma once

#if defined(_WIN32)

#include <string>

// `utf8` in UTF-16.
std::wstring utf16_of(const std::string& utf8);

// The `length` UTF-16 units at `utf16` in code page `code_page` (CP_UTF8
// or an ANSI code page); a character the code page lacks becomes '?',
// never a look-alike, which would name another file.
std::string text_in_code_page(unsigned code_page, const wchar_t* utf16,
                              int length);

#endif  // defined(_WIN32)
