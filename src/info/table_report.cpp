#include "info/table_report.h"

#include "header/table_header.h"
#include "header/undo_file.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "run/flag_lock.h"
#include "run/flag_path.h"
#include "run/flag_record.h"

namespace {

// The fixed part that every report reads: through the state byte.
constexpr std::size_t kFixedBytes = kStateOffset + 1;

// dBASE II: a fixed header of 8 bytes, 32 descriptors of 16 and the
// terminator.
constexpr std::size_t kDbase2HeaderLength = 8 + 32 * 16 + 1;

unsigned little_endian(const std::vector<unsigned char>& bytes,
                       std::size_t offset, std::size_t width) {
  unsigned value = 0;
  for (std::size_t i = width; i > 0; --i) {
    value = value << 8 | bytes[offset + i - 1];
  }
  return value;
}

// Whether a flag file that counts is at `flag_path`; its age then goes to
// the report.
bool flag_present_at(const char* flag_path, TableReport* report) {
  // A search for a device name finds the device, not a flag file.
  const bool present = !names_a_device(flag_path) &&
                       look_at_path(flag_path) == PathEntry::Counts;
  if (present) report->flag_age_seconds = entry_age_seconds(flag_path);
  return present;
}

// Reads the record of the present flag file and judges its holder, as a
// waiting run would: a holder that is gone is taken over by the next run,
// unless one is doing so already or the journal its record carries does
// not fit the table.
void read_flag_record(TableReport* report) {
  const char* flag_path = report->flag_path.c_str();
  std::vector<unsigned char> bytes;
  if (!read_flag_file(flag_path, &bytes) ||
      parse_flag_record(bytes, &report->flag_record) != FlagKind::Record) {
    return;
  }
  report->flag_recorded = true;
  const FlagRecord& record = report->flag_record;
  Journal journal;
  report->holder_journal =
      parse_undo_file(record.journal, &journal) == UndoKind::Journal;
  const ProcessIdentity* me = own_identity();
  report->holder_state =
      me != nullptr ? holder_state(record, *me) : HolderState::Unknown;
  if (report->holder_state != HolderState::Gone) return;
  if (!flag_journal_fits_table(flag_path, report->path.c_str(),
                               record.journal)) {
    report->takeover = Takeover::JournalNoFit;
  } else if (run_takes_over(flag_path)) {
    report->takeover = Takeover::Underway;
  }
}

// The flag file that holds the table's runs off. Through another of the
// table's names (a symbolic link, a short name) runs hold the own name's
// flag file too: where only that one is there, it is the one named.
void look_for_flag(TableReport* report) {
  char* flag_path = flag_path_for(report->path.c_str());
  if (flag_path == nullptr) return;
  report->flag_path = flag_path;
  report->flag_present = flag_present_at(flag_path, report);
  release_flag_path(flag_path);
  const char* own = other_own_name(report->path.c_str());
  char* own_flag = own != nullptr ? flag_path_for(own) : nullptr;
  if (!report->flag_present && own_flag != nullptr &&
      flag_present_at(own_flag, report)) {
    report->flag_path = own_flag;
    report->flag_present = true;
  }
  release_flag_path(own_flag);
  if (report->flag_present) read_flag_record(report);
}

Problem open_problem(const std::string& path, Result result) {
  // A device name opens the device, which is no table file.
  if (names_a_device(path.c_str())) return Problem::CannotOpen;
  const PathEntry entry = look_at_path(path.c_str());
  if (entry == PathEntry::Ignored) return Problem::NotAFile;
  if (entry == PathEntry::Nothing && result == Result::OtherFailure) {
    return Problem::Missing;
  }
  return Problem::CannotOpen;
}

// Fills the header fields from the first bytes of the file.
void read_fixed_fields(const std::vector<unsigned char>& bytes,
                       TableReport* report) {
  report->version = bytes[kVersionOffset];
  report->update_year = 1900 + bytes[1];
  report->update_month = bytes[2];
  report->update_day = bytes[3];
  report->record_count = little_endian(bytes, 4, 4);
  report->header_length =
      static_cast<std::uint16_t>(little_endian(bytes, kHeaderLengthOffset, 2));
  report->record_length =
      static_cast<std::uint16_t>(little_endian(bytes, 10, 2));
  report->state_byte = bytes[kStateOffset];
  report->region_length = static_cast<std::int32_t>(report->header_length) - 17;
  const bool sealed =
      report->state_byte == static_cast<std::uint8_t>(SealState::Sealed);
  report->plain_version =
      sealed ? unsealed_version(report->version) : report->version;
}

// dBASE II keeps its record count in bytes 1-2, the date (month, day, year)
// in 3-5 and the record length in 6-7.
void read_dbase2_fields(const std::vector<unsigned char>& bytes,
                        TableReport* report) {
  report->record_count = little_endian(bytes, 1, 2);
  report->update_month = bytes[3];
  report->update_day = bytes[4];
  report->update_year = 1900 + bytes[5];
  report->record_length =
      static_cast<std::uint16_t>(little_endian(bytes, 6, 2));
  report->header_length = kDbase2HeaderLength;
  report->region_length = static_cast<std::int32_t>(kDbase2HeaderLength) - 17;
  report->plain_version = report->version;
}

bool is_visual_foxpro(std::uint8_t plain_version) {
  return plain_version >= 0x30 && plain_version <= 0x32;
}

// Reads the header after the fixed bytes already in `header`, up to
// `length` bytes in all; false when the file ends first.
bool read_rest(FileHandle file, std::size_t length,
               std::vector<unsigned char>* header) {
  header->resize(length);
  return read_at(file, kFixedBytes, header->data() + kFixedBytes,
                 length - kFixedBytes)
             .result == Result::Ok;
}

// Version byte 0x02 may also be a dBASE III table whose version an unseal
// lowered twice: read that way, it is one only when an explanation fits.
bool read_as_dbase3(FileHandle file, const std::vector<unsigned char>& fixed,
                    const TableReport& report, HeaderReading* reading) {
  std::vector<unsigned char> header = fixed;
  if (report.region_length < 0 ||
      !read_rest(file, report.header_length, &header)) {
    return false;
  }
  *reading = check_header(header, report.record_length);
  return reading->layout != Layout::Dbase2;
}

// Reads the header with its undo file, where its region may tear: a
// journal of the table that fits gives the reading of the header as its
// completion leaves it; an undo file of an earlier version that fits
// decides the reading of a header cut part-way. `file` is the open table,
// through which the undo file's judgement takes its identity.
HeaderReading check_header_and_undo(FileHandle file,
                                    const std::vector<unsigned char>& header,
                                    TableReport* report) {
  UndoLook look;
  if (!look_for_undo(report->path.c_str(), file, header, &look)) {
    return check_header(header, report->record_length);
  }
  report->undo_path = look.path;
  report->undo_present = look.found != UndoFile::Absent;
  if (report->undo_present) {
    report->undo_fit = look.judged.fit;
    report->undo_writer = undo_writer_word(look.judged);
    report->undo_journal_fits = found_own_journal(look);
  }
  return std::move(look.judged.reading);
}

}  // namespace

TableReport inspect_table(const std::string& path) {
  TableReport report;
  report.path = path;
  look_for_flag(&report);

  FileHandle file{};
  const Result opened = open_existing_read_only(path.c_str(), &file).result;
  if (opened != Result::Ok) {
    report.problem = open_problem(path, opened);
    return report;
  }
  report.write_refused = write_refused(path.c_str());
  std::vector<unsigned char> header(kFixedBytes);
  if (read_at(file, 0, header.data(), header.size()).result != Result::Ok) {
    close_file(file);
    report.problem = Problem::TooShort;
    return report;
  }
  read_fixed_fields(header, &report);
  HeaderReading reading{};
  if (layout_for(report.version) == Layout::Dbase2 &&
      !read_as_dbase3(file, header, report, &reading)) {
    read_dbase2_fields(header, &report);
    const bool read = read_rest(file, kDbase2HeaderLength, &header);
    close_file(file);
    if (!read) {
      report.problem = Problem::ShorterThanHeader;
      return report;
    }
    reading = check_header(header, 0);
  } else if (layout_for(report.version) != Layout::Dbase2) {
    if (report.region_length < 0) {
      close_file(file);
      report.problem = Problem::HeaderBelow17;
      return report;
    }
    const bool read = read_rest(file, report.header_length, &header);
    if (read) reading = check_header_and_undo(file, header, &report);
    close_file(file);
    if (!read) {
      report.problem = shorter_than_header(header.data(), kFixedBytes);
      return report;
    }
  } else {
    close_file(file);
  }

  report.layout = reading.layout;
  report.header_check = reading.check;
  report.fields_known = reading.fields_known;
  report.fields = reading.fields;
  report.candidates = reading.candidates;
  report.also_fits = reading.also_fits;
  if (!reading.candidates.empty()) {
    report.plain_version = reading.candidates.front().plain_version;
    for (const Explanation& candidate : reading.candidates) {
      if (candidate.plain_version != report.plain_version) {
        report.plain_version_known = false;
      }
    }
  }
  // Only Visual FoxPro tables keep a database container's path there.
  const std::uint8_t plain_version = reading.candidates.empty()
                                         ? report.version
                                         : reading.candidates[0].plain_version;
  if (reading.layout == Layout::Dbase3 && is_visual_foxpro(plain_version)) {
    report.backlink = reading.backlink;
  }
  report.problem = Problem::None;
  return report;
}
