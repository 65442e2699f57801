#include <windows.h>

#include <string>

#include "platform/system_text.h"

namespace {

// `text` in code page `from` as UTF-16; empty when it cannot be converted.
std::wstring wide_from(UINT from, const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(
      from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()),
                      &wide[0], length);
  return wide;
}

// UTF-16 `wide` in code page `to`; a character the code page lacks becomes
// the system's default character.
std::string narrow_to(UINT to, const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length =
      WideCharToMultiByte(to, 0, wide.data(), static_cast<int>(wide.size()),
                          nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(to, 0, wide.data(), static_cast<int>(wide.size()),
                      &narrow[0], length, nullptr, nullptr);
  return narrow;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode) != 0;
}

// Writes UTF-8 `text` to the standard handle `which`.
Status write_utf8(DWORD which, const std::string& text) {
  const HANDLE out = GetStdHandle(which);
  if (text.empty()) return Status{Result::Ok, 0};
  const std::wstring wide = wide_from(CP_UTF8, text);
  if (is_console(out)) {
    DWORD written = 0;
    if (!WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()),
                       &written, nullptr)) {
      return Status{Result::OtherFailure, static_cast<int>(GetLastError())};
    }
    return Status{Result::Ok, 0};
  }
  const std::string narrow = narrow_to(CP_ACP, wide);
  const auto* bytes = reinterpret_cast<const unsigned char*>(narrow.data());
  return which == STD_OUTPUT_HANDLE
             ? write_stdout(bytes, narrow.size())
             : (write_stderr(narrow.c_str()), Status{Result::Ok, 0});
}

}  // namespace

std::string utf8_from_system(const std::string& bytes) {
  const std::wstring wide = wide_from(CP_ACP, bytes);
  if (wide.empty() && !bytes.empty()) return bytes;
  return narrow_to(CP_UTF8, wide);
}

Status write_utf8_stdout(const std::string& text) {
  return write_utf8(STD_OUTPUT_HANDLE, text);
}

void write_utf8_stderr(const std::string& text) {
  write_utf8(STD_ERROR_HANDLE, text);
}
