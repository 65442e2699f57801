// What dbfseal-info finds out about one table file, read without changing
// anything: its seal state, the header fields, the flag file, which reading
// of the header holds and the field list of that reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "header/header_check.h"

// Why a file is not a readable table, or None.
enum class Problem {
  None,
  Missing,            // nothing at the path
  NotAFile,           // a directory
  CannotOpen,         // access refused, not a regular file, or another failure
  TooShort,           // under 13 bytes: no state byte
  HeaderBelow17,      // a header length too small to hold a region
  ShorterThanHeader,  // the file ends before its header does
  FolderNotListed,    // a folder given or met that cannot be listed
};

struct TableReport {
  std::string path;
  Problem problem;
  std::string flag_path;  // empty when none could be derived
  bool flag_present;
  std::int64_t flag_age_seconds;  // of a present flag file; -1 when unknown
  // The rest is meaningful only when problem is None.
  std::uint8_t version;        // as stored
  std::uint8_t plain_version;  // what unsealing gives (stored, if not sealed)
  std::uint8_t state_byte;
  int update_year, update_month, update_day;
  std::uint32_t record_count;
  std::uint16_t header_length;
  std::uint16_t record_length;
  std::int32_t region_length;
  Layout layout;
  HeaderCheck header_check;
  bool fields_known;  // false when no reading of the header is valid
  std::vector<FieldDescriptor> fields;
  std::string backlink;  // the database container a table names, if any
  std::vector<Explanation> candidates;  // the states the header may be in
  // The undo file beside a table whose region may tear; empty for others.
  std::string undo_path;
  bool undo_present;
  UndoFit undo_fit;  // for a present one that was read
};

// Reads the table at `path` for reading only, shared with writers.
TableReport inspect_table(const std::string& path);
