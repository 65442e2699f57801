// Reads arbitrary header bytes both ways, with every layout, as the
// inspector does: no crash, no read outside the header (the header is a
// buffer of exactly its length), a valid verdict only for a field list that
// adds up, and text output that holds no control byte but its line feeds,
// no C1 control and nothing but valid UTF-8; and the mend tool's repair of
// the header touches only the bytes a run writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "header/header_check.h"
#include "info/report_format.h"
#include "info/table_report.h"
#include "mend/repair.h"

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8_length(const std::string& text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void check_safe(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) std::abort();
    // A C1 control is 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    if (byte == 0xC2 && at + 1 < text.size() &&
        static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      std::abort();
    }
    const std::size_t length = utf8_length(text, at);
    if (length == 0) std::abort();
    at += length;
  }
}

void check_reading(const FieldList& list, unsigned record_length) {
  if (!list.valid) return;
  unsigned total = 1;
  for (const FieldDescriptor& field : list.fields) {
    if (field.name.empty()) std::abort();
    total += field.length;
  }
  if (total != record_length) std::abort();
}

// Whatever the header and the choice, a repair writes nothing but byte 0,
// byte 12 and the region, and only where they differ; a candidate's
// target is the header of a whole table.
void check_repairs(const std::vector<unsigned char>& header,
                   const HeaderReading& reading) {
  if (reading.check == HeaderCheck::Undecided &&
      reading.candidates.size() < 2) {
    std::abort();
  }
  const Choice choices[] = {
      kNoChoice,
      {Choice::By::Target, SealState::Open, HeaderCheck::Consistent},
      {Choice::By::Target, SealState::Sealed, HeaderCheck::Consistent},
      {Choice::By::Check, SealState::Open, HeaderCheck::StrayStateByte}};
  for (const Choice& choice : choices) {
    const Repair repair = decide_repair(header, reading, choice);
    if (repair.decision != Decision::Mend) continue;
    const std::vector<unsigned char>& target = repair.writes.target;
    if (target.size() != header.size()) std::abort();
    for (std::size_t at = 0; at < header.size(); ++at) {
      const bool sealed_byte =
          at == 0 || at == 12 || (at >= 16 && at + 1 < header.size());
      if (!sealed_byte && target[at] != header[at]) std::abort();
    }
    if (repair.writes.version != (target[0] != header[0])) std::abort();
    if (repair.writes.state != (target[12] != header[12])) std::abort();
    if (target[12] > 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const unsigned record_length = data[0] | data[1] << 8;
  const std::vector<unsigned char> header(data + 2, data + size);
  for (const Layout layout : {Layout::Dbase3, Layout::Dbase7, Layout::Dbase2}) {
    check_reading(read_field_list(header, layout, record_length),
                  record_length);
  }
  const HeaderReading reading = check_header(header, record_length);
  if (reading.fields_known && reading.terminator >= header.size()) {
    std::abort();
  }

  TableReport report{};
  report.path.assign(header.begin(), header.end());
  report.flag_path = report.path;
  report.flag_present = true;
  report.flag_age_seconds = record_length;
  report.layout = reading.layout;
  report.header_check = reading.check;
  report.fields_known = reading.fields_known;
  report.fields = reading.fields;
  report.backlink = report.path;
  report.candidates = reading.candidates;
  check_safe(format_text(report));
  check_repairs(header, reading);
  return 0;
}
