#include "mend/repair.h"

#include <algorithm>

namespace {

bool matches(const Choice& choice, const Explanation& candidate) {
  switch (choice.by) {
    case Choice::By::Nothing:
      return true;
    case Choice::By::Target:
      return candidate.target == choice.target;
    case Choice::By::Check:
      break;
  }
  return candidate.check == choice.check;
}

Writes writes_for(const std::vector<unsigned char>& stored,
                  const Explanation& chosen) {
  Writes writes{false, false, false, target_header(chosen)};
  const std::vector<unsigned char>& target = writes.target;
  writes.version = stored[kVersionOffset] != target[kVersionOffset];
  writes.state = stored[kStateOffset] != target[kStateOffset];
  writes.region = !std::equal(stored.begin() + kRegionOffset, stored.end() - 1,
                              target.begin() + kRegionOffset);
  return writes;
}

}  // namespace

Repair decide_repair(const std::vector<unsigned char>& stored,
                     const HeaderReading& reading, Choice choice) {
  if (reading.layout == Layout::Dbase2 || reading.candidates.empty()) {
    return Repair{Decision::Refused, nullptr, {}};
  }
  const Explanation* chosen = nullptr;
  for (const Explanation& candidate : reading.candidates) {
    if (!matches(choice, candidate)) continue;
    if (chosen != nullptr) return Repair{Decision::Undecided, nullptr, {}};
    chosen = &candidate;
  }
  if (chosen == nullptr) return Repair{Decision::Undecided, nullptr, {}};
  if (choice.by == Choice::By::Nothing &&
      chosen->check == HeaderCheck::StrayStateByte) {
    return Repair{Decision::Undecided, nullptr, {}};
  }
  Writes writes = writes_for(stored, *chosen);
  if (!writes.version && !writes.state && !writes.region) {
    return Repair{Decision::NothingToDo, chosen, {}};
  }
  return Repair{Decision::Mend, chosen, std::move(writes)};
}
