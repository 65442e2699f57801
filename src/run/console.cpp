#include "run/console.h"

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace {

// The stored bytes of each message. Both Cyrillic texts begin with the Latin
// letter H (0x48), not the Cyrillic En; "%s" in TableNotOpened stands for
// the table path.
constexpr unsigned char kTableNotOpenedBytes[] = {
    0x0A, 0x20, 0x48, 0xE5, 0x20, 0xEC, 0xEE, 0xE3, 0xF3, 0x20, 0xEE,
    0xF2, 0xEA, 0xF0, 0xFB, 0xF2, 0xFC, 0x20, 0xC1, 0xC0, 0xC7, 0xD3,
    0x20, 0xC4, 0xC0, 0xCD, 0xCD, 0xDB, 0xD5, 0x20, 0x25, 0x73};
constexpr unsigned char kNoMemoryBytes[] = {
    0x0A, 0x20, 0x20, 0x48, 0xE5, 0xF2, 0x20, 0xEE, 0xEF,
    0xE5, 0xF0, 0xE0, 0xF2, 0xE8, 0xE2, 0xED, 0xEE, 0xE9,
    0x20, 0xEF, 0xE0, 0xEC, 0xFF, 0xF2, 0xE8};
constexpr unsigned char kFlagNotDeletedBytes[] = {
    0x0A, 0x20, 0x20, 0x46, 0x69, 0x6C, 0x65, 0x20, 0x66, 0x6C, 0x61, 0x6A,
    0x6F, 0x6B, 0x20, 0x4E, 0x45, 0x20, 0x75, 0x64, 0x61, 0x6C, 0x65, 0x6E};

// The bytes of TableNotOpened before its placeholder.
constexpr std::size_t kPlaceholderOffset = sizeof kTableNotOpenedBytes - 2;

constexpr std::size_t kOutputBufferSize = 512;

// Standard output as decided at the start of the run.
struct ConsoleOutput {
  bool unbuffered;
  std::size_t used;
  unsigned char buffer[kOutputBufferSize];
};

ConsoleOutput g_output = {false, 0, {}};

void append_as_text(std::string* out, const unsigned char* bytes,
                    std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') out->push_back('\r');
    out->push_back(static_cast<char>(bytes[i]));
  }
}

void emit(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (g_output.unbuffered) {
    write_stdout(bytes, text.size());
    return;
  }
  if (g_output.used + text.size() > kOutputBufferSize) flush_console_output();
  if (text.size() > kOutputBufferSize) {
    write_stdout(bytes, text.size());
    return;
  }
  std::memcpy(g_output.buffer + g_output.used, bytes, text.size());
  g_output.used += text.size();
}

}  // namespace

void start_console_output() {
  g_output.unbuffered = stdout_is_character_device();
  g_output.used = 0;
}

void show_message(ConsoleMessage message, const std::string& table_path) {
  std::string text;
  switch (message) {
    case ConsoleMessage::TableNotOpened:
      // The path goes in whole, never read as a format.
      append_as_text(&text, kTableNotOpenedBytes, kPlaceholderOffset);
      append_as_text(&text,
                     reinterpret_cast<const unsigned char*>(table_path.data()),
                     table_path.size());
      break;
    case ConsoleMessage::NoMemory:
      append_as_text(&text, kNoMemoryBytes, sizeof kNoMemoryBytes);
      break;
    case ConsoleMessage::FlagNotDeleted:
      append_as_text(&text, kFlagNotDeletedBytes, sizeof kFlagNotDeletedBytes);
      break;
  }
  emit(text);
}

void flush_console_output() {
  if (g_output.used == 0) return;
  write_stdout(g_output.buffer, g_output.used);
  g_output.used = 0;
}

void pause_seconds(unsigned seconds) {
  if (seconds == 0) {
    yield_time_slice();
    return;
  }
  sleep_milliseconds(seconds * 1000u);
}
