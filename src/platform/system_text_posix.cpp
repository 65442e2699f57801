#include "platform/system_text.h"

std::string utf8_from_system(const std::string& bytes) { return bytes; }

Status write_utf8_stdout(const std::string& text) {
  return write_stdout(reinterpret_cast<const unsigned char*>(text.data()),
                      text.size());
}

void write_utf8_stderr(const std::string& text) { write_stderr(text.c_str()); }
