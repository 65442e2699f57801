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

// A path as the system gave it (its narrow code page), for people: as
// characters, made safe by escaped_for_terminal.
std::string shown_path(const std::string& path);

// The same for JSON: the characters in UTF-8 as a JSON string.
std::string json_path(const std::string& path);

// The exact bytes of a path, as a JSON string of hex digits, where the
// UTF-8 text of json_path does not hold them (a path in another code page);
// null where it does.
std::string json_path_bytes(const std::string& path);

// An age for people: "42 s", "12 min", "3 h 12 min", "4 days 2 h".
std::string age_text(std::int64_t seconds);

// Writes UTF-8 `text` for people to standard output, in the system's text
// (write_utf8_stdout); true when it was written. A failure says so in one
// line on standard error ("PROGRAM: the output could not be written"), but
// for a reader of a pipe that has gone, which hears nothing.
bool write_output_text(const std::string& text, const char* program);

// The same for JSON, which is UTF-8 on every system: its bytes as they are.
bool write_output_json(const std::string& text, const char* program);
