// Text elsewhere: the arguments as the system gives them, and bytes that
// go out as they are.
#if !defined(_WIN32)

#include "platform/system_text.h"

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string utf8_from_system(const std::string& bytes) { return bytes; }

Status write_utf8_stdout(const std::string& text) {
  return write_stdout(reinterpret_cast<const unsigned char*>(text.data()),
                      text.size());
}

void write_utf8_stderr(const std::string& text) { write_stderr(text.c_str()); }

#endif  // !defined(_WIN32)
