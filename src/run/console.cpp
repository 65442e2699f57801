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

// Standard output as decided at the start of the run. Unbuffered output
// still gathers each message here, and hands it over before show_message
// returns.
struct ConsoleOutput {
  bool unbuffered;
  std::size_t used;
  unsigned char buffer[kOutputBufferSize];
};

ConsoleOutput g_output = {false, 0, {}};

void put_byte(unsigned char byte) {
  if (g_output.used == kOutputBufferSize) flush_console_output();
  g_output.buffer[g_output.used++] = byte;
}

// Text-stream output: every line feed goes out as carriage return and line
// feed; no other byte changes.
void put_text(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') put_byte('\r');
    put_byte(bytes[i]);
  }
}

}  // namespace

void start_console_output() {
  g_output.unbuffered = stdout_is_character_device();
  g_output.used = 0;
}

void show_message(ConsoleMessage message, const char* table_path) {
  switch (message) {
    case ConsoleMessage::TableNotOpened: {
      // The path goes in whole, never read as a format, in the code page
      // of the message.
      char converted[kMessagePathBytes];
      const char* shown =
          path_in_message_code_page(table_path, converted, sizeof converted);
      put_text(kTableNotOpenedBytes, kPlaceholderOffset);
      put_text(reinterpret_cast<const unsigned char*>(shown),
               std::strlen(shown));
      break;
    }
    case ConsoleMessage::NoMemory:
      put_text(kNoMemoryBytes, sizeof kNoMemoryBytes);
      break;
    case ConsoleMessage::FlagNotDeleted:
      put_text(kFlagNotDeletedBytes, sizeof kFlagNotDeletedBytes);
      break;
  }
  if (g_output.unbuffered) flush_console_output();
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
