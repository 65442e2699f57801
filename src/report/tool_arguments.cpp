#include "report/tool_arguments.h"

#include "platform/system_text.h"

void say_usage_error(const char* program, const std::string& what) {
  write_utf8_stderr(std::string(program) + ": " + what + "\nTry '" + program +
                    " --help'\n");
}
