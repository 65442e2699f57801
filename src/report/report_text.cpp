/*
 * Turns text, paths and ages into forms fit for a terminal or for JSON, and writes finished output
 * to standard output. The terminal and JSON paths share one strict UTF-8 decoder but use it
 * differently: terminal text is judged sequence by sequence, JSON text as a whole. A path passes
 * through utf8_from_system first, then the same escaping as other text. The writers tell the
 * caller by their result whether the output went out.
 */
#include "report/report_text.h"

#include "platform/platform.h"
#include "platform/system_text.h"

namespace {

// The length of the valid UTF-8 sequence at `at` (not an overlong form,
// not a surrogate, at most U+10FFFF), or 0; `code` gets its code point.
std::size_t utf8_sequence(const std::string& text, std::size_t at,
                          unsigned* code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  // C0 and C1 could only begin overlong forms, and leads above F4 only code points past U+10FFFF,
  // so neither range is accepted.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, *code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, *code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, *code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) return 0;
    *code = *code << 6 | (next & 0x3Fu);
  }
  // Indexed by sequence length. E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED
  // A0 80 decodes to 0xD800 and is refused as a surrogate.
  const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = *code >= smallest[length] && *code <= 0x10FFFF &&
                     !(*code >= 0xD800 && *code <= 0xDFFF);
  return valid ? length : 0;
}

std::size_t utf8_length(const std::string& text, std::size_t at) {
  unsigned code = 0;
  return utf8_sequence(text, at, &code);
}

// Unicode's format and bidirectional controls: invisible, and able to
// reorder or hide what a terminal shows around them (U+202E turns the rest
// of a line around).
bool is_format_control(unsigned code) {
  return code == 0x00AD || code == 0x061C || code == 0x180E ||
         (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) ||
         (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF ||
         (code >= 0xFFF9 && code <= 0xFFFB);
}

// The length of the UTF-8 sequence at `at` that encodes a printable
// character (not a C1 control, nor a format or bidirectional control), or
// 0.
std::size_t printable_utf8_length(const std::string& text, std::size_t at) {
  unsigned code = 0;
  const std::size_t length = utf8_sequence(text, at, &code);
  return length > 0 && code > 0x9F && !is_format_control(code) ? length : 0;
}

bool is_utf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = utf8_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace

// Gives null when json_string already carries the text exactly, as it does for valid UTF-8 and
// empty text; otherwise the bytes in hex, so FF 61 becomes "ff61".
std::string json_bytes(const std::string& text) {
  if (is_utf8(text)) return "null";
  std::string out = "\"";
  for (const char c : text) {
    out += printed("%02x", static_cast<unsigned char>(c));
  }
  return out + "\"";
}

std::string escaped_for_terminal(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[at++];
      continue;
    }
    const std::size_t length =
        byte >= 0x80 ? printable_utf8_length(text, at) : 0;
    if (length > 0) {
      out.append(text, at, length);
      at += length;
    } else {
      // Only one byte is consumed, so decoding resumes at the next one. U+202E, the bytes E2 80
      // AE, comes out as \xE2\x80\xAE, since its continuation bytes cannot lead a sequence.
      out += printed("\\x%02X", byte);
      ++at;
    }
  }
  return out;
}

std::string json_string(const std::string& text) {
  const bool utf8 = is_utf8(text);
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
      out += printed("\\u%04x", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Divisions drop the remainder: 7500 seconds are 125 minutes, shown as "2 h 5 min". Days start at
// 48 hours, so 180000 seconds give "2 days 2 h". A negative age stays in seconds.
std::string age_text(std::int64_t seconds) {
  const std::int64_t minutes = seconds / 60;
  if (minutes < 1) return printed("%lld s", static_cast<long long>(seconds));
  if (minutes < 60) return printed("%lld min", static_cast<long long>(minutes));
  const std::int64_t hours = minutes / 60;
  if (hours < 48) {
    return printed("%lld h %lld min", static_cast<long long>(hours),
                   static_cast<long long>(minutes % 60));
  }
  return printed("%lld days %lld h", static_cast<long long>(hours / 24),
                 static_cast<long long>(hours % 24));
}

namespace {

// A closed output returns false without a message; other failures are also named on standard
// error.
bool written_or_said(Status written, const char* program) {
  if (written.result == Result::Ok) return true;
  if (written.result != Result::Closed) {
    write_stderr(program);
    write_stderr(": the output could not be written\n");
  }
  return false;
}

}  // namespace

bool write_output_text(const std::string& text, const char* program) {
  return written_or_said(write_utf8_stdout(text), program);
}

// Bypasses write_utf8_stdout, which on Windows would convert redirected output to the ANSI code
// page; JSON has to stay UTF-8.
bool write_output_json(const std::string& text, const char* program) {
  return written_or_said(
      write_stdout(reinterpret_cast<const unsigned char*>(text.data()),
                   text.size()),
      program);
}

std::string shown_path(const std::string& path) {
  return escaped_for_terminal(utf8_from_system(path));
}

std::string json_path(const std::string& path) {
  return json_string(utf8_from_system(path));
}

std::string json_path_bytes(const std::string& path) {
  if (utf8_from_system(path) == path) return json_bytes(path);
  std::string out = "\"";
  for (const char c : path) {
    out += printed("%02x", static_cast<unsigned char>(c));
  }
  return out + "\"";
}
