#include "run/command_line.h"

#include <cstring>

#include "platform/platform.h"

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

const char* skip_separators(const char* at) {
  while (is_separator(*at)) ++at;
  return at;
}

// The program name is taken whole: up to the closing quote when it begins
// with one, else up to the first separator. Nothing else in it has a meaning.
const char* skip_program_name(const char* at) {
  if (*at == '"') {
    const char* close = std::strchr(at + 1, '"');
    return close == nullptr ? at + std::strlen(at) : close + 1;
  }
  while (*at != '\0' && !is_separator(*at)) ++at;
  return at;
}

// Copies the argument that starts at `at` to `out`, ended by a NUL, and
// returns the position just past it in the text: at the separator that
// ended it, or at the end. Sets *out_end past the NUL.
const char* read_argument(const char* at, char* out, char** out_end) {
  bool quoted = false;
  while (*at != '\0') {
    if (!quoted && is_separator(*at)) break;
    if (at[0] == '\\' && at[1] == '"') {
      *out++ = '"';
      at += 2;
    } else if (*at == '"') {
      quoted = !quoted;
      ++at;
    } else {
      *out++ = *at++;
    }
  }
  *out++ = '\0';
  *out_end = out;
  return at;
}

}  // namespace

bool split_command_line(const char* text, ArgumentList* arguments) {
  // Every argument takes at least one byte of the text and gives at most
  // that many bytes and its NUL, so one block sized by the text holds the
  // pointers and all the argument text.
  const std::size_t length = std::strlen(text);
  const std::size_t most = length / 2 + 1;
  void* storage = allocate_memory(most * sizeof(char*) + length + 1);
  if (storage == nullptr) return false;
  auto* values = static_cast<const char**>(storage);
  char* out = reinterpret_cast<char*>(values + most);

  std::size_t count = 0;
  const char* at = skip_program_name(skip_separators(text));
  for (;;) {
    at = skip_separators(at);
    if (*at == '\0') break;
    values[count++] = out;
    at = read_argument(at, out, &out);
  }
  *arguments = ArgumentList{count, values, storage};
  return true;
}

void release_argument_list(ArgumentList* arguments) {
  release_memory(arguments->storage);
  *arguments = ArgumentList{0, nullptr, nullptr};
}

std::int32_t parse_operation_code(const char* text) {
  const char* at = text;
  while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour.
  std::uint32_t value = 0;
  while (*at >= '0' && *at <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(*at - '0');
    ++at;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

bool holds_digit(const char* text) {
  return std::strpbrk(text, "0123456789") != nullptr;
}
