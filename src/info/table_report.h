// What dbfseal-info finds out about one table file, read without changing
// anything: its seal state, the header fields, the flag file, which reading
// of the header holds and the field list of that reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "header/header_check.h"
#include "report/report_words.h"
#include "run/flag_record.h"

// Whether the next run takes over the flag file of a holder that is gone.
enum class Takeover {
  NextRun,       // the next run on the table does
  Underway,      // a run's takeover file is there: one is doing so now
  JournalNoFit,  // the journal in its record does not fit the table: never
};

struct TableReport {
  std::string path;
  Problem problem = Problem::None;
  std::string flag_path;  // empty when none could be derived
  bool flag_present = false;
  std::int64_t flag_age_seconds = -1;  // of a present flag file; -1: unknown
  // Of a present flag file that carries a record (flag_record.h): the
  // record, what can be told of its holder as this process sees it, and
  // whether the record carries its run's journal.
  FlagRecord flag_record;
  HolderState holder_state = HolderState::Unknown;
  Takeover takeover = Takeover::NextRun;  // for a holder that is gone
  bool flag_recorded = false;
  bool holder_journal = false;
  // The rest is meaningful only when problem is None.
  bool write_refused = false;  // a run, or the mend, may not write it
  std::uint8_t version = 0;    // as stored
  // The plain version byte of the verdict: of its explanation (for an
  // undecided header, where its candidates agree); without one, what
  // unsealing gives (the stored byte, if not sealed).
  std::uint8_t plain_version = 0;
  bool plain_version_known = true;
  std::uint8_t state_byte = 0;
  int update_year = 0, update_month = 0, update_day = 0;
  std::uint32_t record_count = 0;
  std::uint16_t header_length = 0;
  std::uint16_t record_length = 0;
  std::int32_t region_length = 0;
  Layout layout = Layout::Dbase3;
  HeaderCheck header_check = HeaderCheck::Unverified;
  bool fields_known = false;  // false when no reading of the header is valid
  std::vector<FieldDescriptor> fields;
  std::string backlink;  // the database container a table names, if any
  std::vector<Explanation> candidates;  // the states the header may be in
  std::vector<Explanation> also_fits;   // cuts a whole table is exactly too
  // The undo file beside a table whose region may tear; empty for others.
  std::string undo_path;
  bool undo_present = false;
  UndoFit undo_fit = UndoFit::NoFit;  // for a present one that was read
  std::string undo_writer;         // undo_writer_word: who wrote it, if known
  bool undo_journal_fits = false;  // a journal of this table: the reading
                                   // is of the header as its completion
                                   // leaves it
};

// Reads the table at `path` for reading only, shared with writers.
TableReport inspect_table(const std::string& path);
