#include "info/table_report.h"

#include "header/scrambler.h"
#include "header/table_header.h"
#include "platform/platform.h"
#include "run/flag_lock.h"

namespace {

// The fixed part that every report reads: through the state byte.
constexpr std::size_t kFixedBytes = kStateOffset + 1;

constexpr unsigned char kTerminator = 0x0D;

struct DescriptorLayout {
  std::size_t first;  // offset of the first descriptor
  std::size_t size;   // bytes per descriptor
  std::size_t name;   // bytes of the name field
  std::size_t type;   // offsets within a descriptor
  std::size_t length;
  std::size_t decimals;
};

constexpr DescriptorLayout kDbase3Layout = {32, 32, 11, 11, 16, 17};
// dBASE 7: a 32-byte language driver name and 4 reserved bytes follow the
// fixed header.
constexpr DescriptorLayout kDbase7Layout = {68, 48, 32, 32, 33, 34};
constexpr std::uint8_t kVersionLevelMask = 0x07;
constexpr std::uint8_t kDbase7Level = 4;

unsigned little_endian(const std::vector<unsigned char>& bytes,
                       std::size_t offset, std::size_t width) {
  unsigned value = 0;
  for (std::size_t i = width; i > 0; --i) {
    value = value << 8 | bytes[offset + i - 1];
  }
  return value;
}

void look_for_flag(TableReport* report) {
  char* flag_path = flag_path_for(report->path.c_str());
  if (flag_path == nullptr) return;
  report->flag_path = flag_path;
  report->flag_present = look_at_path(flag_path) == PathEntry::Counts;
  release_flag_path(flag_path);
}

Problem open_problem(const std::string& path, Result result) {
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

// The header as it was before sealing: the region unsealed in memory.
std::vector<unsigned char> plain_header(
    const std::vector<unsigned char>& header, std::int32_t region_length) {
  std::vector<unsigned char> plain = header;
  if (region_length > 0) {
    unseal_region(header.data() + kRegionOffset, plain.data() + kRegionOffset,
                  region_length);
  }
  return plain;
}

}  // namespace

std::vector<FieldDescriptor> read_field_list(
    const std::vector<unsigned char>& header, std::uint8_t plain_version) {
  const DescriptorLayout& layout =
      (plain_version & kVersionLevelMask) == kDbase7Level ? kDbase7Layout
                                                          : kDbase3Layout;
  std::vector<FieldDescriptor> fields;
  for (std::size_t at = layout.first;
       at < header.size() && header[at] != kTerminator &&
       at + layout.size <= header.size();
       at += layout.size) {
    FieldDescriptor field;
    for (std::size_t i = 0; i < layout.name && header[at + i] != 0; ++i) {
      field.name.push_back(static_cast<char>(header[at + i]));
    }
    field.type = static_cast<char>(header[at + layout.type]);
    field.length = header[at + layout.length];
    field.decimals = header[at + layout.decimals];
    fields.push_back(field);
  }
  return fields;
}

TableReport inspect_table(const std::string& path) {
  TableReport report{};
  report.path = path;
  look_for_flag(&report);

  FileHandle file{};
  const Result opened = open_existing_read_only(path.c_str(), &file).result;
  if (opened != Result::Ok) {
    report.problem = open_problem(path, opened);
    return report;
  }
  std::vector<unsigned char> header(kFixedBytes);
  if (read_at(file, 0, header.data(), header.size()).result != Result::Ok) {
    close_file(file);
    report.problem = Problem::TooShort;
    return report;
  }
  read_fixed_fields(header, &report);
  if (report.region_length < 0) {
    close_file(file);
    report.problem = Problem::HeaderBelow17;
    return report;
  }
  // The rest of the header, after the fixed bytes already read.
  header.resize(report.header_length);
  const Result read = read_at(file, kFixedBytes, header.data() + kFixedBytes,
                              header.size() - kFixedBytes)
                          .result;
  close_file(file);
  if (read != Result::Ok) {
    report.problem = Problem::ShorterThanHeader;
    return report;
  }

  const auto state = static_cast<SealState>(report.state_byte);
  report.fields_known = state == SealState::Open || state == SealState::Sealed;
  if (report.fields_known) {
    const std::vector<unsigned char> plain =
        state == SealState::Sealed ? plain_header(header, report.region_length)
                                   : header;
    report.fields = read_field_list(plain, report.plain_version);
  }
  report.problem = Problem::None;
  return report;
}
