// Text on Windows: the program's arguments from the wide command line, and
// UTF-8 text for a console (in UTF-16) or a file or pipe (in the ANSI code
// page).
#if defined(_WIN32)

#include <windows.h>

#include <string>

#include "platform/system_text.h"

// The C runtime's own splitting of the wide command line, with the
// expansion of * and ? where asked (msvcrt, on every Windows since XP). Its
// last argument is the runtime's start-up record, which holds one int: the
// new handler's mode.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                              int expand_wildcards, int* new_mode);

namespace {

// UTF-16 `wide` in code page `to`; a character the code page lacks becomes
// '?' (never a look-alike, which would name another file).
std::string narrow_to(UINT to, const wchar_t* wide, int length) {
  if (length == 0) return std::string();
  const DWORD flags = to == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int size = WideCharToMultiByte(to, flags, wide, length, nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(to, flags, wide, length, &narrow[0], size, nullptr,
                      nullptr);
  return narrow;
}

std::wstring wide_from_utf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      &wide[0], length);
  return wide;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** arguments = nullptr;
  wchar_t** environment = nullptr;
  int new_mode = 0;
  std::vector<std::string> out;
  if (__wgetmainargs(&count, &arguments, &environment, 1, &new_mode) != 0) {
    return out;
  }
  for (int i = 1; i < count; ++i) {
    out.push_back(narrow_to(CP_UTF8, arguments[i],
                            static_cast<int>(lstrlenW(arguments[i]))));
  }
  return out;
}

std::string utf8_from_system(const std::string& bytes) { return bytes; }

Status write_utf8_stdout(const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (text.empty()) return Status{Result::Ok, 0};
  const std::wstring wide = wide_from_utf8(text);
  if (is_console(out)) {
    DWORD written = 0;
    if (!WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()),
                       &written, nullptr)) {
      return Status{Result::OtherFailure, static_cast<int>(GetLastError())};
    }
    return Status{Result::Ok, 0};
  }
  const std::string narrow =
      narrow_to(CP_ACP, wide.data(), static_cast<int>(wide.size()));
  return write_stdout(reinterpret_cast<const unsigned char*>(narrow.data()),
                      narrow.size());
}

void write_utf8_stderr(const std::string& text) { write_stderr(text.c_str()); }

#endif  // defined(_WIN32)
