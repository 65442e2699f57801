// One run of dbfseal, from the arguments to the exit status.
#pragma once

#include "run/command_line.h"

// The exit status of a run.
enum class ExitStatus {
  Done = 0,              // normal end, flag file deleted, applied or not
  TableNotOpened = 1,    // the table could not be opened; message shown
  Usage = 2,             // bad command line; nothing touched
  PermissionDenied = 3,  // the system refused access to the table
  NoMemory = 4,          // the working buffers could not be had
  DamagedTable = 5,      // the header could not be read or written in full
  FlagNotDeleted = 6,    // normal end, but the flag file stayed
  HalfWritten = 7,       // a write or the close after the writes failed:
                         // the table may be left half-written; or an undo
                         // file beside it shows such a run
  UndoNotMade = 8,       // the undo file could not be made: nothing written
  UndoNotDeleted = 9,    // done, but the undo file stayed: runs stop at it
  CodeHasNoDigit = 10,   // done as for code 0, but the operation code held
                         // no digit: neither sealed nor unsealed
};

// Performs one run on `arguments`, the arguments after the program name:
// the table path, then the operation code text; any further ones are
// ignored. Takes the flag-file lock, opens the table, reads its header,
// obtains the working buffers, seals or unseals the table where its state
// allows, and gives everything back in reverse order. An operation code
// without a digit is run as 0, and where that run ends as Done it ends as
// CodeHasNoDigit, with one line on standard error. "--version" alone
// prints the version.
ExitStatus run_table_operation(const ArgumentList& arguments);
