#include "report/report_words.h"

#include <algorithm>

#include "header/table_header.h"
#include "report/report_text.h"

Words problem_words(Problem problem) {
  switch (problem) {
    case Problem::None:
      return {"none", ""};
    case Problem::Missing:
      return {"missing", "no such file"};
    case Problem::NotAFile:
      return {"not-a-file", "a directory, not a table file"};
    case Problem::CannotOpen:
      return {"cannot-open", "cannot be opened for reading"};
    case Problem::TooShort:
      return {"too-short", "too short to be a table (under 13 bytes)"};
    case Problem::HeaderBelow17:
      return {"header-below-17", "damaged: header length below 17"};
    case Problem::ShorterThanHeader:
      return {"shorter-than-header",
              "damaged: the file ends inside its header"};
    case Problem::NotATable:
      // The word scripts match stays that of the bytes' reading.
      return {"shorter-than-header", "not a dBASE table (it begins as text)"};
    case Problem::FolderNotListed:
      return {"folder-not-listed", "a folder that cannot be listed"};
    case Problem::NoMemory:
      return {"no-memory", "no memory"};
    case Problem::Device:
      return {"device", "a device, not a table"};
    case Problem::OwnFlag:
      return {"own-flag", "the flag file would be the table itself"};
    case Problem::OpenRefused:
      return {"cannot-open", "cannot be opened: access refused"};
    case Problem::OpenFailed:
      return {"cannot-open",
              "cannot be opened: no such file, or another failure"};
    case Problem::Dbase2:
      return {"dbase2", "a dBASE II table, which dbfseal must not be run on"};
    case Problem::NoStateFits:
      return {"no-state-fits",
              "no state of a seal or an unseal fits the header"};
    case Problem::NoStateFitsMayBeTorn:
      return {"no-state-fits",
              "no state of a seal or an unseal fits the header; if a run was "
              "cut off while writing its region, the region is torn, and "
              "without that run's undo file it cannot be undone"};
    case Problem::NoSafeOrder:
      return {"no-safe-order",
              "no order of the writes would leave, if cut off, a header "
              "that a mend completes; nothing was written"};
    case Problem::UndoUnreadable:
      return {"undo-unreadable",
              "its undo file cannot be read, so a torn region cannot be told; "
              "nothing was written"};
    case Problem::UndoNoFit:
      return {"undo-no-fit",
              "an undo file that does not fit the table is beside it; nothing "
              "was written"};
    case Problem::UndoNotMade:
      return {"undo-not-made",
              "the undo file that keeps the header while its region is "
              "written could not be made; nothing was written"};
    case Problem::OtherNames:
      return {"other-names",
              "the table file has other names (hard links), under which runs "
              "would not find the undo file that keeps the header while its "
              "region is written; nothing was written"};
    case Problem::FlagReplaced:
      return {"flag-replaced",
              "another took the lock while the mend wrote: the table may be "
              "left half-written; once that run has ended, run dbfseal-mend "
              "on it again"};
    case Problem::WriteFailed:
      break;
  }
  return {"write-failed",
          "a write failed: the table may be left half-written; run "
          "dbfseal-mend on it again"};
}

Problem shorter_than_header(const unsigned char* first, std::size_t count) {
  // Both tools judge the same bytes, up to the state byte, whatever more
  // each has read.
  const std::size_t judged = std::min<std::size_t>(count, kStateOffset + 1);
  const bool text = std::all_of(first, first + judged, [](unsigned char b) {
    return (b >= 0x20 && b != 0x7F) || b == '\t' || b == '\n' || b == '\f' ||
           b == '\r';
  });
  return text ? Problem::NotATable : Problem::ShorterThanHeader;
}

const char* target_word(SealState target) {
  return target == SealState::Sealed ? "sealed" : "open";
}

// The width of two is a minimum: 10 gives "0x0A", while a value above 255 would come out with more
// digits.
std::string hex_byte(unsigned value) { return printed("0x%02X", value); }

// Some texts begin with "but" because they continue a line, as in undo_file_text, where they may
// follow the writer in brackets. NoFit and a value outside the enumerators share the last return.
const char* undo_fit_text(UndoFit fit) {
  switch (fit) {
    case UndoFit::Before:
      return "its writer was cut off before its first write to the table";
    case UndoFit::After:
      return "its writer had made every write (it finished, or was cut off "
             "before it deleted the file)";
    case UndoFit::Cut:
      return "its writer was cut off part-way through its writes";
    case UndoFit::Partial:
      return "shorter than an undo file, and the start of the header: it "
             "may be one of an earlier version cut off while it was "
             "written, but nothing shows it is; it is kept";
    case UndoFit::OtherFile:
      return "but it was made for another table file (this one may have "
             "been put in its place from a copy)";
    case UndoFit::Damaged:
      return "damaged: its length or checksum is wrong; it is never applied "
             "or deleted";
    case UndoFit::Foreign:
      return "not an undo file of dbfseal; it is never applied or deleted";
    case UndoFit::NoFit:
      break;
  }
  return "but it does not fit the table (it is another table's or file's, "
         "or it cannot be read)";
}

// The kind is tested before the journal is looked at: for a damaged file or one of the Earlier
// kind the answer comes from the kind and the fit alone, and the journal's fields are not used. An
// empty result means that no writer can be named, and undo_file_text and json_undo_keys both treat
// it so.
std::string undo_writer_word(const UndoJudgement& judged) {
  if (judged.kind == UndoKind::Damaged) return "dbfseal";
  if (judged.kind == UndoKind::Earlier) {
    return judged.fit == UndoFit::Foreign || judged.fit == UndoFit::Partial
               ? ""
               : "dbfseal 1.3.0 or 1.4.0";
  }
  // A journal not written by the mend is told apart by its operation byte: Seal gives 120, and any
  // other value gives 119.
  if (judged.journal.writer == UndoWriter::Mend) return "dbfseal-mend";
  return judged.journal.operation == static_cast<std::uint8_t>(Operation::Seal)
             ? "dbfseal 120"
             : "dbfseal 119";
}

// With "dbfseal-mend" and Cut this gives "(of dbfseal-mend), its writer was cut off part-way
// through its writes"; with an empty writer, the fit's text alone.
std::string undo_file_text(const std::string& writer, UndoFit fit) {
  const std::string of =
      writer.empty() ? std::string() : "(of " + writer + "), ";
  return of + undo_fit_text(fit);
}

std::string json_table_keys(int format, const std::string& path,
                            const std::string& flag_path, bool flag_present,
                            std::int64_t flag_age_seconds) {
  // A negative age is written as null even when the flag file is present, so a reader must not
  // take a null age to mean that there is no flag file.
  const bool aged = flag_present && flag_age_seconds >= 0;
  // Only the number goes through printed, which cuts its result at 255 bytes; the paths are
  // appended outside it, so a long one stays whole.
  return printed("  {\"format\": %d, \"path\": ", format) + json_path(path) +
         ", \"path_bytes\": " + json_path_bytes(path) +
         ", \"flag_path\": " + json_path(flag_path) +
         ", \"flag_path_bytes\": " + json_path_bytes(flag_path) +
         ", \"flag_present\": " + (flag_present ? "true" : "false") +
         ", \"flag_age_seconds\": " +
         (aged ? std::to_string(flag_age_seconds) : std::string("null"));
}

// The path is written whether or not the file exists, but fit and writer depend on `undo_present`:
// for an absent file both are null, whatever was passed for them.
std::string json_undo_keys(const std::string& undo_path, bool undo_present,
                           UndoFit undo_fit, const std::string& writer) {
  return ", \"undo_path\": " +
         (undo_path.empty() ? std::string("null") : json_path(undo_path)) +
         ", \"undo_present\": " + (undo_present ? "true" : "false") +
         ", \"undo_fit\": " +
         (undo_present ? std::string("\"") + undo_fit_word(undo_fit) + "\""
                       : std::string("null")) +
         ", \"undo_writer\": " +
         (undo_present && !writer.empty() ? json_path(writer)
                                          : std::string("null"));
}

const char* cut_words(HeaderCheck check) {
  switch (check) {
    case HeaderCheck::VersionSealedButPlain:
      return "a seal stopped after its version write";
    case HeaderCheck::MarkedSealedButPlain:
      return "a seal stopped after its state write";
    case HeaderCheck::VersionPlainButSealed:
      return "an unseal stopped after its version write";
    case HeaderCheck::MarkedOpenButSealed:
      return "an unseal stopped after its state write";
    case HeaderCheck::VersionRaisedTwice:
      return "a seal stopped after its version write, then sealed again";
    case HeaderCheck::RegionUnsealedFromPlain:
      return "a seal stopped after its state write, then unsealed";
    case HeaderCheck::VersionLoweredTwice:
      return "an unseal stopped after its version write, then unsealed "
             "again";
    case HeaderCheck::RegionSealedTwice:
      return "an unseal stopped after its state write, then sealed";
    case HeaderCheck::StrayStateByteUnsealed:
      return "a stray state byte, then unsealed";
    default:
      break;
  }
  return check_word(check);
}

std::string completing_command(const Explanation& cut, const std::string& path,
                               bool flag_present) {
  return std::string(flag_present ? "dbfseal-mend --take-flag --to "
                                  : "dbfseal-mend --to ") +
         check_word(cut.check) + ":" + hex_byte(cut.plain_version) + " " + path;
}

std::string json_also_fits(const std::vector<Explanation>& also_fits,
                           const std::string& path, bool flag_present) {
  std::string out = "[";
  for (const Explanation& cut : also_fits) {
    out += printed(
               "%s{\"header_check\": \"%s\", \"target\": \"%s\", "
               "\"plain_version\": %u, \"command\": ",
               out.size() == 1 ? "" : ", ", check_word(cut.check),
               target_word(cut.target), cut.plain_version) +
           json_path(completing_command(cut, path, flag_present)) + "}";
  }
  return out + "]";
}

// Candidates passed with a check other than Undecided are ignored, so the array is empty even when
// the vector is not.
std::string json_candidates(HeaderCheck check,
                            const std::vector<Explanation>& candidates) {
  if (check != HeaderCheck::Undecided) return "[]";
  std::string out = "[";
  for (const Explanation& candidate : candidates) {
    out += printed(
        "%s{\"header_check\": \"%s\", \"target\": \"%s\", "
        "\"plain_version\": %u}",
        out.size() == 1 ? "" : ", ", check_word(candidate.check),
        target_word(candidate.target), candidate.plain_version);
  }
  return out + "]";
}
