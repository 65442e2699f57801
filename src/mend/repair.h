// What dbfseal-mend does to one header: the decision, from the header
// check's verdict and the user's choice, and the bytes to write, in an
// order that leaves, after each write, a header that a mend completes to
// the same bytes. Pure functions; the program around them takes the lock,
// writes and reports.
#pragma once

#include <cstdint>
#include <vector>

#include "header/header_check.h"

// What the user asked for with --to, if anything: the state to bring the
// table to (completing the cut operation or undoing it), or the verdict
// of the candidate to complete, and, where given ("--to VERDICT:0x30"),
// its plain version byte.
struct Choice {
  enum class By { Nothing, Target, Check } by = By::Nothing;
  SealState target = SealState::Open;
  HeaderCheck check = HeaderCheck::Consistent;
  int plain_version = -1;  // -1: any
};
constexpr Choice kNoChoice = {};

enum class Decision {
  NothingToDo,  // a whole open or sealed table, whatever the choice
  Mend,         // the evidence (or the choice) names the bytes to leave
  Undecided,    // more than one header fits, or none the choice names
  Refused,      // not a table dbfseal works on (dBASE II, or no state
                // fits), or no safe way to write what fits
};

// The three fields a run writes.
enum class HeaderField { Version, State, Region };

// The bytes to write, each field only where it differs from what is
// stored: the version byte, the state byte, the region (from offset 16,
// region length bytes), written in `order`.
struct Writes {
  bool version;
  bool state;
  bool region;
  std::vector<HeaderField> order;
  std::vector<unsigned char> target;  // the whole header as it is to be
};

struct Repair {
  Decision decision;
  const Explanation* chosen;  // for Mend and NothingToDo; null otherwise
  SealState target;           // the state the mend leaves, for Mend
  Writes writes;              // for Mend
};

// Decides what to do with a header that check_header read as `reading`.
// A whole table is never written. Without a choice, the one explanation
// is completed, except for a stray state byte, which another program may
// have meant: that waits for a choice. With --to STATE every candidate is
// brought to STATE, and the mend goes ahead when they all give the same
// bytes; with --to VERDICT that candidate is completed (also the stage
// after the verdict: what completing it leaves when cut after its first
// write), and a cut that the bytes of a whole table are exactly too, by
// its verdict (and plain version, which a verdict that names cuts of two
// plain versions needs: without it, that is Undecided). The
// writes are ordered so that a mend cut off after any of them leaves a
// header that the same command completes to the same bytes (for --to
// VERDICT also --to the state it was bringing the table to, wherever an
// order allows both); the final header must read as whole in the promised
// state. Where no order does, the repair is Refused. Where an undo file decided
// the reading, any order does: every header between its two forms reads as the
// same cut while it is there. `stored` is the header as read.
Repair decide_repair(const std::vector<unsigned char>& stored,
                     const HeaderReading& reading, Choice choice);
