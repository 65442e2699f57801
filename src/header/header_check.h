// Which state a table header is in, judged by the rules of the format
// alone: open, sealed, or left by a run that was cut off between its
// writes. Pure functions from header bytes to a verdict.
//
// A seal writes the version byte, then the state byte, then the region; an
// unseal the same. A run stopped between two of these writes leaves one of
// four states, each of which still holds one plain table: the check tries
// every explanation of the bytes and keeps those whose plain table reads
// as a valid one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "header/table_header.h"

struct FieldDescriptor {
  std::string name;  // raw bytes up to the first NUL
  char type = 0;
  unsigned length = 0;  // length byte, or length + 256 x decimals (see below)
  unsigned decimals = 0;
};

// How the field descriptors lie in the header.
enum class Layout {
  Dbase3,  // 32-byte descriptors from byte 32 (dBASE III, IV, FoxPro)
  Dbase7,  // 48-byte descriptors from byte 68 (version level 4)
  Dbase2,  // 16-byte descriptors from byte 8 (version byte 0x02)
};

// The state a header is in. Each cut state is named by what the bytes say:
// "version-sealed-but-plain" is a header whose version byte is in sealed
// form while the state byte and the region are plain.
enum class HeaderCheck {
  Consistent,             // open or sealed, and nothing else fits
  VersionSealedButPlain,  // a seal stopped after its version write
  MarkedSealedButPlain,   // a seal stopped after its state write
  VersionPlainButSealed,  // an unseal stopped after its version write
  MarkedOpenButSealed,    // an unseal stopped after its state write
  // A cut state on which the one operation that applies was then run:
  VersionRaisedTwice,       // version-sealed-but-plain, then sealed
  RegionUnsealedFromPlain,  // marked-sealed-but-plain, then unsealed
  VersionLoweredTwice,      // version-plain-but-sealed, then unsealed
  RegionSealedTwice,        // marked-open-but-sealed, then sealed
  StrayStateByte,           // state byte 1 in a table that was never sealed
  StrayStateByteUnsealed,   // such a byte, then unsealed: the version is 1
                            // below the plain one, the region unscrambled
                            // from plain bytes
  RegionTorn,   // a region write cut part-way: some bytes in one form, the
                // rest in the other; only an undo file can tell them apart
  Undecided,    // more than one state fits the bytes
  Unexplained,  // a reading gives a valid field list, but no state of a
                // run explains the bytes (a state byte of neither 0 nor 1,
                // a dBASE II table)
  Unverified,   // no reading of the header gives a valid field list
};

// The fixed word of a verdict, for scripts ("marked-open-but-sealed").
const char* check_word(HeaderCheck check);

// A field list read with one layout, and whether it is valid: descriptors
// ended by a 0x0D terminator inside the header, every name non-empty and
// free of control bytes, every type a printable character, and the lengths
// plus 1 (the deletion flag) adding up to `record_length`. Where they add
// up only with each character field's length taken as length byte + 256 x
// decimal byte (how long character fields are kept), those are the
// lengths, with decimals 0.
struct FieldList {
  bool valid = false;
  std::vector<FieldDescriptor> fields;
  std::size_t terminator = 0;  // offset of the 0x0D, when valid
};
FieldList read_field_list(const std::vector<unsigned char>& header,
                          Layout layout, unsigned record_length);

// The layout of a plain version byte: dBASE 7 for version level 4, dBASE II
// for 0x02, dBASE III otherwise.
Layout layout_for(std::uint8_t plain_version);

// One explanation of a header's bytes: the state it names, the plain table
// it stands for, and the state that completing the cut operation gives
// (for a consistent header, the state it is in).
struct Explanation {
  HeaderCheck check = HeaderCheck::Unverified;
  SealState target = SealState::Open;
  std::uint8_t plain_version = 0;
  Layout layout = Layout::Dbase3;
  // The header of the plain table: version plain_version, state byte 0,
  // the region in plain form, every other byte as stored.
  std::vector<unsigned char> plain;
  FieldList list;
};

struct HeaderReading {
  HeaderCheck check = HeaderCheck::Unverified;
  Layout layout = Layout::Dbase3;
  bool fields_known = false;  // false when no field list is known
  std::vector<FieldDescriptor> fields;
  std::size_t terminator = 0;
  // The bytes after the terminator up to the first NUL, at most 263, from
  // the plain bytes of the reading: where Visual FoxPro names the database
  // container of a table.
  std::string backlink;
  // The explanations that fit: one, except for Undecided (several) and
  // Unexplained and Unverified (none).
  std::vector<Explanation> candidates;
  // For a Consistent reading: the cuts of a neighbouring version that the
  // bytes are exactly too (a Visual FoxPro 0x30 table whose seal stopped
  // after its version write is a whole 0x31 table, byte for byte). Nothing
  // is written for them unasked.
  std::vector<Explanation> also_fits;
  // True when an undo file decided the reading: every byte of the header
  // is in the form of before or after the run that kept it.
  bool undo_decides = false;
};

// Reads `header` (all header-length bytes; `record_length` is the one at
// bytes 10 and 11) in every way a run could have left it.
//
// What it reads: each way a header may have come to be (kCauses) gives a
// plain table; it fits when that table has a valid field list in the
// layout of its plain version. A cut fits only for a plain version that
// tables are written with (kWrittenVersions).
//
// How it ranks: by the tables of header_check.cpp, none turned away. A
// whole table of a version that tables are written with comes first, so
// nothing is written to a whole table. Then a cut of such a version laid
// out after its terminator as its writers lay it out (the README's table
// of versions and layouts). Then a cut laid out otherwise. Last, a whole
// table of a version that no table is written with. Ties go to the zeros
// that writers leave in bytes 16-27, then to the fewest cuts. One
// exception (kRankExceptions): a cut with those zeros beats a whole
// reading without them, as a cut of a table with no fields shows.
//
// What it returns: the one reading that stands, or Undecided with the
// several that tie. A header with version byte 0x02 whose dBASE II field
// list is valid is a dBASE II table, always Unexplained; a valid field
// list that no state explains is Unexplained, and no valid field list at
// all Unverified. A Consistent reading lists in also_fits the cuts its
// bytes are exactly too.
HeaderReading check_header(const std::vector<unsigned char>& header,
                           unsigned record_length);

// The header of an explanation's plain table in `state`: the plain header,
// or its sealed form.
std::vector<unsigned char> header_in_state(const Explanation& explanation,
                                           SealState state);

// The header that completing an explanation gives: header_in_state of its
// target.
std::vector<unsigned char> target_header(const Explanation& explanation);

// What the undo file of a table says of its header. The bytes that
// programs which write the table change on their own (the date of the last
// update and the record count in 1-7, the record length in 10-11, and
// 13-15) never decide it: it is judged on the bytes a run writes (0, 12
// and the region), the header length and whatever else the header holds.
enum class UndoFit {
  NoFit,    // not this header's: another length, bytes of neither form,
            // or a former header that is no table a writer left
  Partial,  // shorter than a whole undo file, and the start of the header
            // as it is: its writer was cut off while writing it, before
            // any write to the table
  Before,   // the header is as it was before the run (or mend) that kept
            // the file
  After,    // the header is as that run (or mend) leaves it
  Cut,      // in between: the reading is the undo file's
  // Files at the undo path that are no undo file of this table:
  OtherFile,  // an undo file of dbfseal made for another table file (one
              // put in this one's place, as a copy from a backup)
  Damaged,    // it begins as an undo file of dbfseal, but its length or
              // checksum is wrong
  Foreign,    // not an undo file of dbfseal: no mark, and no former header
              // of this table either
};

// The fixed word of an undo fit, for scripts ("before", "no-fit").
const char* undo_fit_word(UndoFit fit);

struct UndoReading {
  UndoFit fit;
  HeaderReading reading;  // the undo file's for Cut, else check_header's
};

// Reads `header` with `undo`, the bytes 0 to header length - 2 of the
// header as it was before a run, or a mend, that kept them while it wrote.
// The former header is `undo` with the header's last byte; each way of
// completing it (each explanation of it, brought open or sealed) is a way
// its writer may have been going. The header fits one of them when each
// byte is as it was before or as that writer leaves it, but for the bytes
// that other programs change. A header in between reads as a cut of that
// writer, to be completed to where it was going, named by its bytes as
// check_header names them (region-torn where the region holds bytes of
// both forms); several ways that fit make it undecided among them.
UndoReading check_with_undo(const std::vector<unsigned char>& header,
                            unsigned record_length,
                            const std::vector<unsigned char>& undo);

// True when an undo file of an earlier version (a bare former header) that
// `fit` a header read as `reading` has done its work and may be deleted by
// the mend: the table is whole as the undo file's writer left it or found
// it. A cut is deleted only once the mend has completed it; a shorter file
// (Partial) never is, as nothing shows it to be an undo file at all.
bool undo_file_done(UndoFit fit, const HeaderReading& reading);
