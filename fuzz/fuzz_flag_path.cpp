// Derives flag paths from arbitrary table paths: the derivation stays within
// its bounds and keeps every byte but the three characters (UTF-8 code
// points, a stray continuation byte standing alone) it replaces; for a flag
// path that matches the table ignoring case, the third spelling differs from
// both only in letter case, within the component where they differ.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/flag_path.h"

namespace {

void check_third_spelling(const std::string& flag, const std::string& table) {
  char* spelling = third_spelling(flag.c_str(), table.c_str());
  // The names differ in a "c" of the extension: there is always another.
  if (spelling == nullptr) std::abort();
  const std::string third = spelling;
  release_flag_path(spelling);
  if (third == flag || third == table) std::abort();
  if (strcasecmp(third.c_str(), flag.c_str()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string table(reinterpret_cast<const char*>(data),
                          strnlen(reinterpret_cast<const char*>(data), size));
  char* flag_path = flag_path_for(table.c_str());
  if (flag_path == nullptr) std::abort();
  const std::string flag = flag_path;

  const auto continues = [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
  };
  const std::size_t colon = table.rfind(':');
  std::size_t start =
      (colon == std::string::npos || colon == 0) ? 0 : colon - 1;
  while (start > 0 && continues(table[start])) --start;
  const std::string copy = table.substr(start);
  const std::size_t point = copy.rfind('.');
  const std::size_t kept = point == std::string::npos ? copy.size() : point;
  // The three characters after the point, each a lead byte and at most
  // three bytes that continue it.
  std::size_t rest = kept + 1;
  for (int i = 0; i < 3 && rest < copy.size(); ++i) {
    const bool stray = continues(copy[rest]);
    ++rest;
    for (int more = 0;
         !stray && more < 3 && rest < copy.size() && continues(copy[rest]);
         ++more) {
      ++rest;
    }
  }
  const std::string after = rest < copy.size() ? copy.substr(rest) : "";
  // Everything up to the point, and everything after the three
  // characters, stays; they become ccc.
  if (flag != copy.substr(0, kept) + ".ccc" + after) std::abort();
  const bool same = strcasecmp(flag.c_str(), table.c_str()) == 0;
  if (same != names_match_ignoring_case(flag_path, table.c_str())) {
    std::abort();
  }
  if (same && flag != table) check_third_spelling(flag, table);
  release_flag_path(flag_path);
  return 0;
}
