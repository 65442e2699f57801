// dbfseal-mend [--dry-run] [--json] [--to STATE] [--take-flag] TABLE...:
// brings back a table that a cut-off run of dbfseal left half-written.
// This is its entry: the options, then each table mended (mend_table.h)
// and reported (mend_report.h) in turn, and the exit status added up.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mend/mend_report.h"
#include "mend/mend_table.h"
#include "platform/platform.h"
#include "platform/system_text.h"
#include "report/report_text.h"
#include "report/table_paths.h"
#include "report/tool_arguments.h"

namespace {

constexpr const char kUsage[] =
    "usage: dbfseal-mend [--dry-run] [--json] [--to STATE] [--take-flag] "
    "[-r] TABLE...\n"
    "Completes a seal or an unseal of dbfseal that was cut off between its\n"
    "writes, so that each table is exactly open or exactly sealed again. A\n"
    "folder stands for the table files (*.dbf in any case) directly in it.\n"
    "  -n, --dry-run  say what would be done; write nothing, take no lock\n"
    "  --json         one JSON array with an object per table\n"
    "  --to STATE     open or sealed: bring a cut table there, completing\n"
    "                 the cut operation or undoing it, whichever ends\n"
    "                 there (a whole table is never written); or VERDICT\n"
    "                 or VERDICT:0xNN: complete the candidate of an\n"
    "                 undecided header with that verdict (and plain\n"
    "                 version), or the cut that a whole table's bytes are\n"
    "                 exactly too (its report names it: also fits)\n"
    "  --take-flag    no run is working on the table: mend it under the\n"
    "                 flag file a killed run left (once it has stayed 5 s),\n"
    "                 and delete that last, where the table is then whole\n"
    "  -r             go into the subfolders of a folder too\n"
    "A flag file that stays more than 5 s leaves its table unchanged; the\n"
    "tables held so are waited for together.\n"
    "Exit status (added up over the tables): 0 nothing to mend, 1 mended,\n"
    "4 left unchanged (undecided, a flag file present, an undo file that\n"
    "does not fit, or a dry run that found work), 8 could not be done (or\n"
    "the flag file or the undo file could not be deleted, or the report\n"
    "could not be written), 16 usage error.\n"
    "--version prints the version.\n";

constexpr int kUsageStatus = 16;

struct Options {
  MendOptions mend;
  bool json = false;
  bool recursive = false;
};

bool write_text(const std::string& text) {
  return write_output_text(text, "dbfseal-mend");
}

bool write_json(const std::string& text) {
  return write_output_json(text, "dbfseal-mend");
}

// Reads the value of --to: "open", "sealed", or the verdict of a
// candidate, with its plain version where given ("marked-sealed-but-plain"
// or "marked-sealed-but-plain:0x30").
bool read_choice(const char* value, Choice* choice) {
  if (std::strcmp(value, "open") == 0 || std::strcmp(value, "sealed") == 0) {
    *choice = Choice{Choice::By::Target,
                     value[0] == 'o' ? SealState::Open : SealState::Sealed,
                     HeaderCheck::Consistent};
    return true;
  }
  const char* colon = std::strchr(value, ':');
  const std::size_t length = colon == nullptr
                                 ? std::strlen(value)
                                 : static_cast<std::size_t>(colon - value);
  int version = -1;
  if (colon != nullptr) {
    char* end = nullptr;
    const long given = std::strtol(colon + 1, &end, 16);
    const bool hex = colon[1] == '0' && (colon[2] == 'x' || colon[2] == 'X') &&
                     colon[3] != '\0';
    if (!hex || *end != '\0' || given < 0 || given > 0xFF) return false;
    version = static_cast<int>(given);
  }
  for (int i = 0; i <= static_cast<int>(HeaderCheck::Unverified); ++i) {
    const auto check = static_cast<HeaderCheck>(i);
    const char* word = check_word(check);
    if (std::strlen(word) == length && std::strncmp(value, word, length) == 0) {
      *choice = Choice{Choice::By::Check, SealState::Open, check, version};
      return true;
    }
  }
  return false;
}

// The values --to takes, for the words of a usage error.
std::string choice_words() {
  std::string words =
      "open, sealed, or the verdict of a cut (VERDICT or "
      "VERDICT:0xNN, with its plain version):";
  for (const HeaderCheck check :
       {HeaderCheck::VersionSealedButPlain, HeaderCheck::MarkedSealedButPlain,
        HeaderCheck::VersionPlainButSealed, HeaderCheck::MarkedOpenButSealed,
        HeaderCheck::VersionRaisedTwice, HeaderCheck::RegionUnsealedFromPlain,
        HeaderCheck::VersionLoweredTwice, HeaderCheck::RegionSealedTwice,
        HeaderCheck::StrayStateByte, HeaderCheck::StrayStateByteUnsealed,
        HeaderCheck::RegionTorn}) {
    words += std::string(" ") + check_word(check);
  }
  return words;
}

// Reads the options and table paths of `given` into `options`.
// `bad_value` takes a value that --to does not take.
ToolArguments read_arguments(const std::vector<std::string>& given,
                             Options* options, std::string* bad_value) {
  return read_tool_arguments(
      given, [options, &given, bad_value](const char* option, std::size_t* i) {
        if (std::strcmp(option, "-n") == 0 ||
            std::strcmp(option, "--dry-run") == 0) {
          options->mend.dry_run = true;
        } else if (std::strcmp(option, "--json") == 0) {
          options->json = true;
        } else if (std::strcmp(option, "--take-flag") == 0) {
          options->mend.take_flag = true;
        } else if (std::strcmp(option, "-r") == 0) {
          options->recursive = true;
        } else if (std::strcmp(option, "--to") == 0 && *i + 1 < given.size()) {
          if (!read_choice(given[*i + 1].c_str(), &options->mend.choice)) {
            *bad_value = given[*i + 1];
            return false;
          }
          ++*i;
        } else {
          return false;
        }
        return true;
      });
}

// Mends the tables `named` stands for, one after the other, and writes each
// one's report as soon as that table is done, so that a mend stopped on a
// later table has told of the earlier ones. The tables are mended whatever
// becomes of the report; a report that is lost is a failure all the same.
// Returns the exit status, added up over the tables.
int mend_named(const std::vector<PathArgument>& named, const Options& options) {
  int status = 0;
  bool first = true;
  bool written = !options.json || write_json("[\n");
  for (const PathArgument& argument : named) {
    for (const NamedPath& table : argument.named) {
      const MendReport report = table.unlisted_folder
                                    ? unlisted_folder(table.path)
                                    : mend_table(table.path, options.mend);
      status |= exit_bits(report);
      const std::string text = options.json
                                   ? (first ? "" : ",\n") + report_json(report)
                                   : report_text(report);
      first = false;
      // After a failed write the rest is not tried: one line says so.
      written = written && (options.json ? write_json(text) : write_text(text));
    }
    if (argument.folder && !options.json) {
      written = written && write_text(found_line(argument));
    }
  }
  if (options.json) written = written && write_json(first ? "]\n" : "\n]\n");
  if (!written) status |= exit_bits(Outcome::Failed);
  return status;
}

int run(int argc, char** argv) {
  Options options;
  std::string bad_value;
  const std::vector<std::string> given = program_arguments(argc, argv);
  const ToolArguments arguments = read_arguments(given, &options, &bad_value);
  switch (arguments.asked) {
    case Asked::Help:
      write_text(kUsage);
      return 0;
    case Asked::Version:
      write_text("dbfseal-mend " DBFSEAL_VERSION "\n");
      return 0;
    case Asked::UsageError:
      say_usage_error("dbfseal-mend",
                      !bad_value.empty() ? "--to " + shown_path(bad_value) +
                                               ": not a state or a " +
                                               "verdict; give " + choice_words()
                                         : "unknown option or missing value: " +
                                               shown_path(arguments.wrong));
      return kUsageStatus;
    case Asked::Work:
      break;
  }
  if (arguments.paths.empty()) {
    say_usage_line(kUsage);
    return kUsageStatus;
  }
  const std::vector<PathArgument> named =
      tables_named(arguments.paths, options.recursive);

  // Every flag file that holds a table is named at once, and one wait
  // serves them all.
  for (const PathArgument& argument : named) {
    for (const NamedPath& table : argument.named) {
      if (!table.unlisted_folder) say_if_flag_present(table.path, options.mend);
    }
  }
  options.mend.wait_until = monotonic_milliseconds() + kFlagWaitMilliseconds;
  return mend_named(named, options);
}

}  // namespace

int main(int argc, char** argv) {
  ignore_closed_output();
  exit_process(run(argc, argv));
}
