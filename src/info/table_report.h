// What dbfseal-info finds out about one table file, read without changing
// anything: its seal state, the header fields, the flag file and the field
// list (from the unsealed header, for a sealed table).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Why a file is not a readable table, or None.
enum class Problem {
  None,
  Missing,            // nothing at the path
  NotAFile,           // a directory
  CannotOpen,         // access refused, not a regular file, or another failure
  TooShort,           // under 13 bytes: no state byte
  HeaderBelow17,      // a header length too small to hold a region
  ShorterThanHeader,  // the file ends before its header does
};

struct FieldDescriptor {
  std::string name;
  char type;
  unsigned length;
  unsigned decimals;
};

struct TableReport {
  std::string path;
  Problem problem;
  std::string flag_path;  // empty when none could be derived
  bool flag_present;
  // The rest is meaningful only when problem is None.
  std::uint8_t version;        // as stored
  std::uint8_t plain_version;  // what unsealing gives (stored, if not sealed)
  std::uint8_t state_byte;
  int update_year, update_month, update_day;
  std::uint32_t record_count;
  std::uint16_t header_length;
  std::uint16_t record_length;
  std::int32_t region_length;
  bool fields_known;  // false for a state byte that is neither 0 nor 1
  std::vector<FieldDescriptor> fields;
};

// Reads the table at `path` for reading only, shared with writers.
TableReport inspect_table(const std::string& path);

// The field descriptors of a plain header: 32-byte descriptors from offset
// 32, or for dBASE 7 tables (version level 4) 48-byte ones from offset 68;
// the list ends at the 0x0D terminator or at the end of the header.
std::vector<FieldDescriptor> read_field_list(
    const std::vector<unsigned char>& header, std::uint8_t plain_version);
