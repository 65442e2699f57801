/*
 * Sends a tool's usage errors and its one-line usage hint to standard error.
 */
#include "report/tool_arguments.h"

#include <cstring>

#include "platform/system_text.h"

void say_usage_error(const char* program, const std::string& what) {
  write_utf8_stderr(std::string(program) + ": " + what + "\nTry '" + program +
                    " --help'\n");
}

void say_usage_line(const char* usage) {
  const char* end = std::strchr(usage, '\n');
  // The + 1 keeps the newline; a text without one goes out whole.
  write_utf8_stderr(std::string(
      usage, end == nullptr ? std::strlen(usage) : end - usage + 1));
}
