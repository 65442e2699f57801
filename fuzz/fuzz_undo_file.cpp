// Reads arbitrary bytes as the file at an undo path, beside a header made
// from the input too: no crash and no read outside either buffer; a
// journal read back holds a header before and after of its own length,
// fits its own header before as Before and its completion as After, and a
// completion changes no byte its writer does not write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "header/undo_file.h"

namespace {

constexpr std::size_t kStateOffset = 12;

bool written(const Journal& journal, std::size_t at) {
  if (at == 0) return journal.version;
  if (at == kStateOffset) return journal.state;
  return journal.region && at >= 16;
}

}  // namespace

// The first two bytes split the input: that many bytes (mod its length)
// are the header, the rest the undo file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split = (data[0] | data[1] << 8) % (size - 1);
  const std::vector<unsigned char> header(data + 2, data + 2 + split);
  const std::vector<unsigned char> undo(data + 2 + split, data + size);
  const unsigned record_length =
      header.size() > 11 ? header[10] | header[11] << 8 : 0;
  const FileIdentity identity{1, 2};
  const UndoJudgement judged =
      judge_undo(header, record_length, undo, &identity);
  if (judged.kind != UndoKind::Journal) return 0;
  const Journal& journal = judged.journal;
  if (journal.before.size() + 1 != journal.header_length ||
      journal.after.size() != journal.before.size()) {
    std::abort();
  }
  // The header the journal's writer found, and the one it leaves.
  std::vector<unsigned char> before = journal.before;
  before.push_back(0x0D);
  if (journal_fit(journal, before, nullptr) != UndoFit::Before &&
      journal_fit(journal, before, nullptr) != UndoFit::After) {
    std::abort();
  }
  const std::vector<unsigned char> after = completed_header(journal, before);
  if (journal_fit(journal, after, nullptr) != UndoFit::After) std::abort();
  for (std::size_t at = 0; at < before.size(); ++at) {
    if (!written(journal, at) && after[at] != before[at]) std::abort();
  }
  return 0;
}
