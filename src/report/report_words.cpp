#include "report/report_words.h"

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
    case Problem::WriteFailed:
      break;
  }
  return {"write-failed",
          "a write failed: the table may be left half-written; run "
          "dbfseal-mend on it again"};
}

const char* target_word(SealState target) {
  return target == SealState::Sealed ? "sealed" : "open";
}

std::string hex_byte(unsigned value) { return printed("0x%02X", value); }

const char* undo_fit_text(UndoFit fit) {
  switch (fit) {
    case UndoFit::Before:
      return "left by a run cut off before its first write";
    case UndoFit::After:
      return "left by a run that made its last write (it was cut off "
             "before it deleted the file, or could not delete it)";
    case UndoFit::Cut:
      return "holds the header as it was before a run that was cut off";
    case UndoFit::Partial:
      return "left by a run cut off while writing it, before its first "
             "write to the table";
    case UndoFit::NoFit:
      break;
  }
  return "but it does not fit the table (it is another table's or file's, "
         "or it cannot be read)";
}

std::string json_table_keys(int format, const std::string& path,
                            const std::string& flag_path, bool flag_present,
                            std::int64_t flag_age_seconds) {
  const bool aged = flag_present && flag_age_seconds >= 0;
  return printed("  {\"format\": %d, \"path\": ", format) + json_path(path) +
         ", \"path_bytes\": " + json_path_bytes(path) +
         ", \"flag_path\": " + json_path(flag_path) +
         ", \"flag_path_bytes\": " + json_path_bytes(flag_path) +
         ", \"flag_present\": " + (flag_present ? "true" : "false") +
         ", \"flag_age_seconds\": " +
         (aged ? std::to_string(flag_age_seconds) : std::string("null"));
}

std::string json_undo_keys(const std::string& undo_path, bool undo_present,
                           UndoFit undo_fit) {
  return ", \"undo_path\": " +
         (undo_path.empty() ? std::string("null") : json_path(undo_path)) +
         ", \"undo_present\": " + (undo_present ? "true" : "false") +
         ", \"undo_fit\": " +
         (undo_present ? std::string("\"") + undo_fit_word(undo_fit) + "\""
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

std::string completing_command(const Explanation& cut,
                               const std::string& path) {
  return std::string("dbfseal-mend --to ") + check_word(cut.check) + ":" +
         hex_byte(cut.plain_version) + " " + path;
}

std::string json_also_fits(const std::vector<Explanation>& also_fits,
                           const std::string& path) {
  std::string out = "[";
  for (const Explanation& cut : also_fits) {
    out += printed(
               "%s{\"header_check\": \"%s\", \"target\": \"%s\", "
               "\"plain_version\": %u, \"command\": ",
               out.size() == 1 ? "" : ", ", check_word(cut.check),
               target_word(cut.target), cut.plain_version) +
           json_path(completing_command(cut, path)) + "}";
  }
  return out + "]";
}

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
