#include "run/command_line.h"

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_separators(const std::string& text, std::size_t at) {
  while (at < text.size() && is_separator(text[at])) ++at;
  return at;
}

// The program name is taken whole: up to the closing quote when it begins
// with one, else up to the first separator. Nothing else in it has a meaning.
std::size_t skip_program_name(const std::string& text, std::size_t at) {
  if (at < text.size() && text[at] == '"') {
    const std::size_t close = text.find('"', at + 1);
    return close == std::string::npos ? text.size() : close + 1;
  }
  while (at < text.size() && !is_separator(text[at])) ++at;
  return at;
}

// Builds the argument that starts at `at` and returns the position just
// past it: at the separator that ended it, or at the end of the text.
std::size_t read_argument(const std::string& text, std::size_t at,
                          LeadBytePredicate is_lead_byte,
                          std::string* argument) {
  bool quoted = false;
  while (at < text.size()) {
    const char c = text[at];
    if (!quoted && is_separator(c)) break;
    if (c == '\\' && at + 1 < text.size() && text[at + 1] == '"') {
      argument->push_back('"');
      at += 2;
    } else if (c == '"') {
      quoted = !quoted;
      ++at;
    } else if (is_lead_byte(static_cast<unsigned char>(c)) &&
               at + 1 < text.size()) {
      argument->append(text, at, 2);
      at += 2;
    } else {
      argument->push_back(c);
      ++at;
    }
  }
  return at;
}

}  // namespace

std::vector<std::string> split_command_line(const std::string& text,
                                            LeadBytePredicate is_lead_byte) {
  std::vector<std::string> arguments;
  std::size_t at = skip_program_name(text, skip_separators(text, 0));
  for (;;) {
    at = skip_separators(text, at);
    if (at == text.size()) return arguments;
    std::string argument;
    at = read_argument(text, at, is_lead_byte, &argument);
    arguments.push_back(argument);
  }
}

std::int32_t parse_operation_code(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() &&
         (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour.
  std::uint32_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(text[at] - '0');
    ++at;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}
