#include "info/report_format.h"

#include <algorithm>
#include <cstdio>

#include "header/table_header.h"

namespace {

// snprintf into a string; every text formatted here is short.
template <typename... Values>
std::string printed(const char* format, Values... values) {
  char buffer[256];
  const int length = std::snprintf(buffer, sizeof buffer, format, values...);
  if (length < 0) return std::string();
  return std::string(
      buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
}

std::string line(const char* label, const std::string& value) {
  return printed("  %-15s", label) + value + "\n";
}

std::string state_key(const TableReport& report) {
  switch (static_cast<SealState>(report.state_byte)) {
    case SealState::Open:
      return "open";
    case SealState::Sealed:
      return "sealed";
  }
  return "unknown";
}

std::string state_text(const TableReport& report) {
  if (!report.fields_known) {
    return printed("unknown (state byte %u)", report.state_byte);
  }
  return state_key(report);
}

std::string date_text(const TableReport& report) {
  return printed("%04d-%02d-%02d", report.update_year, report.update_month,
                 report.update_day);
}

std::string flag_text(const TableReport& report) {
  if (report.flag_path.empty()) return "none";
  return std::string(report.flag_present ? "present: " : "absent: ") +
         report.flag_path;
}

// Bytes beyond ASCII (a path in the system's code page) are written as the
// characters of the same number, so that the document stays valid JSON.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += printed("\\u%04x", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_fields(const TableReport& report) {
  if (!report.fields_known) return "null";
  std::string out = "[";
  for (std::size_t i = 0; i < report.fields.size(); ++i) {
    const FieldDescriptor& field = report.fields[i];
    out += printed("%s{\"name\": ", i == 0 ? "" : ", ") +
           json_string(field.name) +
           ", \"type\": " + json_string(std::string(1, field.type)) +
           printed(", \"length\": %u, \"decimals\": %u}", field.length,
                   field.decimals);
  }
  return out + "]";
}

std::string json_object(const TableReport& report) {
  std::string out =
      "  {\"path\": " + json_string(report.path) +
      ", \"flag_path\": " + json_string(report.flag_path) +
      printed(", \"flag_present\": %s", report.flag_present ? "true" : "false");
  if (report.problem != Problem::None) {
    return out + ", \"readable\": false, \"problem\": \"" +
           problem_words(report.problem).key + "\"}";
  }
  return out + ", \"readable\": true, \"state\": \"" + state_key(report) +
         printed(
             "\", \"state_byte\": %u, \"version\": %u, "
             "\"plain_version\": %u, ",
             report.state_byte, report.version, report.plain_version) +
         "\"last_update\": \"" + date_text(report) + "\"" +
         printed(
             ", \"record_count\": %u, \"header_length\": %u, "
             "\"record_length\": %u, \"region_length\": %d, ",
             report.record_count, report.header_length, report.record_length,
             report.region_length) +
         "\"fields\": " + json_fields(report) + "}";
}

}  // namespace

ProblemWords problem_words(Problem problem) {
  switch (problem) {
    case Problem::None:
      return {"none", ""};
    case Problem::Missing:
      return {"missing", "no such file"};
    case Problem::NotAFile:
      return {"not-a-file", "a directory, not a table file"};
    case Problem::CannotOpen:
      return {"cannot-open", "cannot be opened for reading"};
    case Problem::TooShort:
      return {"too-short", "too short to be a table (under 13 bytes)"};
    case Problem::HeaderBelow17:
      return {"header-below-17", "damaged: header length below 17"};
    case Problem::ShorterThanHeader:
      return {"shorter-than-header",
              "damaged: the file ends inside its header"};
  }
  return {"none", ""};
}

std::string format_text(const TableReport& report) {
  std::string out = report.path + "\n";
  if (report.problem != Problem::None) {
    out += line("state", std::string("not a readable table: ") +
                             problem_words(report.problem).text);
    return out + line("flag file", flag_text(report));
  }
  out += line("state", state_text(report));
  std::string version = printed("0x%02X", report.version);
  if (report.plain_version != report.version) {
    version += printed(" (unseals to 0x%02X)", report.plain_version);
  }
  out += line("version", version);
  out += line("last update", date_text(report));
  out += line("records", printed("%u", report.record_count));
  out += line("header length", printed("%u", report.header_length));
  out += line("record length", printed("%u", report.record_length));
  out += line("region length", printed("%d", report.region_length));
  out += line("flag file", flag_text(report));
  if (!report.fields_known) {
    return out + line("fields", "unknown: the table is in neither state");
  }
  out += line("fields",
              printed("%u", static_cast<unsigned>(report.fields.size())));
  for (const FieldDescriptor& field : report.fields) {
    out += printed("    %-11s %c %4u %3u\n", field.name.c_str(), field.type,
                   field.length, field.decimals);
  }
  return out;
}

std::string format_json(const std::vector<TableReport>& reports) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    out += json_object(reports[i]) + (i + 1 < reports.size() ? ",\n" : "\n");
  }
  return out + "]\n";
}
