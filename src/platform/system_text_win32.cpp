// Text on Windows: the program's arguments from the wide command line,
// UTF-8 text for a console (in UTF-16) or a file or pipe (in the ANSI code
// page), and the conversions between UTF-8 and UTF-16 the tools use.
#if defined(_WIN32)

#include <windows.h>

#include <string>

#include "platform/system_text.h"
#include "platform/unicode_win32.h"

// The C runtime's own splitting of the wide command line, with the
// expansion of * and ? where asked (msvcrt, on every Windows since XP). Its
// last argument is the runtime's start-up record, which holds one int: the
// new handler's mode.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                              int expand_wildcards, int* new_mode);

std::wstring utf16_of(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring utf16(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      &utf16[0], length);
  return utf16;
}

std::string text_in_code_page(unsigned code_page, const wchar_t* utf16,
                              int length) {
  if (length == 0) return std::string();
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int size = WideCharToMultiByte(code_page, flags, utf16, length, nullptr,
                                       0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(code_page, flags, utf16, length, &text[0], size, nullptr,
                      nullptr);
  return text;
}

namespace {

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
    out.push_back(text_in_code_page(CP_UTF8, arguments[i],
                                    static_cast<int>(lstrlenW(arguments[i]))));
  }
  return out;
}

std::string utf8_from_system(const std::string& bytes) { return bytes; }

Status write_utf8_stdout(const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (text.empty()) return Status{Result::Ok, 0};
  const std::wstring wide = utf16_of(text);
  if (is_console(out)) {
    DWORD written = 0;
    if (!WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()),
                       &written, nullptr)) {
      return Status{Result::OtherFailure, static_cast<int>(GetLastError())};
    }
    return Status{Result::Ok, 0};
  }
  const std::string narrow =
      text_in_code_page(CP_ACP, wide.data(), static_cast<int>(wide.size()));
  return write_stdout(reinterpret_cast<const unsigned char*>(narrow.data()),
                      narrow.size());
}

void write_utf8_stderr(const std::string& text) { write_stderr(text.c_str()); }

#endif  // defined(_WIN32)
