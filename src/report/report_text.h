// What the inspector and the mend tool share in what they write: text made
// safe for a terminal, JSON strings, ages for people, and output that says
// when it could not be written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

// snprintf into a string; every text formatted here is short.
template <typename... Values>
inline std::string printed(const char* format, Values... values) {
  char buffer[256];
  const int length = std::snprintf(buffer, sizeof buffer, format, values...);
  if (length < 0) return std::string();
  return std::string(
      buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
}

// `text` as it may go to a terminal: printable ASCII and printable UTF-8
// characters stay (a backslash too: Windows paths stay readable); every
// other byte (a control byte, a byte of another code page, a C1 control, a
// Unicode format or bidirectional control such as U+202E) becomes a
// backslash, x and two hex digits, so that nothing written can move the
// cursor, start an escape or reorder the line.
std::string escaped_for_terminal(const std::string& text);

// `text` as a JSON string. Bytes beyond ASCII (a path in the system's code
// page) are written as the characters of the same number, so that the
// document stays valid JSON.
std::string json_string(const std::string& text);

// The exact bytes of a text that is not valid UTF-8, as a JSON string of
// hex digits; null for one that is.
std::string json_bytes(const std::string& text);

// An age for people: "42 s", "12 min", "3 h 12 min", "4 days 2 h".
std::string age_text(std::int64_t seconds);

// Writes `text` to standard output; true when it was written. A failure
// says so in one line on standard error ("PROGRAM: the output could not be
// written"), but for a reader of a pipe that has gone, which hears nothing.
bool write_output_text(const std::string& text, const char* program);
