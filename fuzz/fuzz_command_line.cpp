// Splits arbitrary command lines and reads arbitrary operation codes. The
// operation code is checked against a plain statement of the rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/command_line.h"

namespace {

// White space, one sign, digits; the value modulo 2^32 read as signed.
std::int32_t reference_operation_code(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return 0;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  std::uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value =
        (value * 10 + static_cast<std::uint64_t>(text[at] - '0')) % 4294967296u;
  }
  if (negative) value = (4294967296u - value) % 4294967296u;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The text ends at its first NUL, as a command line does.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  if (parse_operation_code(text.c_str()) != reference_operation_code(text)) {
    std::abort();
  }
  ArgumentList list{};
  if (!split_command_line(text.c_str(), &list)) std::abort();
  std::size_t total = 0;
  for (std::size_t i = 0; i < list.count; ++i) {
    total += std::strlen(list.values[i]) + 1;
  }
  // The arguments never hold more bytes than the text they came from.
  if (total > text.size() + 1) std::abort();
  release_argument_list(&list);
  return 0;
}
