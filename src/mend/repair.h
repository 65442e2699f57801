// What dbfseal-mend does to one header: the decision, from the header
// check's verdict and the user's choice, and the bytes to write. Pure
// functions; the program around them takes the lock, writes and reports.
#pragma once

#include <cstdint>
#include <vector>

#include "info/header_check.h"

// What the user asked for with --to, if anything: the state to complete
// to, or, where two candidates would both end in that state, the verdict
// of the one to complete.
struct Choice {
  enum class By { Nothing, Target, Check } by;
  SealState target;
  HeaderCheck check;
};
constexpr Choice kNoChoice = {Choice::By::Nothing, SealState::Open,
                              HeaderCheck::Consistent};

enum class Decision {
  NothingToDo,  // a whole open or sealed table
  Mend,         // the evidence (or the choice) names one state to complete
  Undecided,    // more than one state fits, or none the choice names
  Refused,      // not a table dbfseal works on: dBASE II, or no state fits
};

// The bytes to write, each only where it differs from what is stored, in
// the order a run writes them: the version byte, the state byte, the
// region (from offset 16, region length bytes).
struct Writes {
  bool version;
  bool state;
  bool region;
  std::vector<unsigned char> target;  // the whole header as it is to be
};

struct Repair {
  Decision decision;
  const Explanation* chosen;  // for Mend and NothingToDo; null otherwise
  Writes writes;              // for Mend
};

// Decides what to do with a header that check_header read as `reading`.
// Without a choice, a single explanation is completed, except for a stray
// state byte, which another program may have meant: that waits for a
// choice. With a choice, the one candidate that it names is completed.
// `stored` is the header as read.
Repair decide_repair(const std::vector<unsigned char>& stored,
                     const HeaderReading& reading, Choice choice);
