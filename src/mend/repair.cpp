#include "mend/repair.h"

#include <algorithm>
#include <utility>

#include "header/table_header.h"

namespace {

// The cut state that a run cut at `check` passes through next, if any: a
// seal stopped after its version write, taken on, stops next after its
// state write; an unseal likewise.
HeaderCheck next_stage(HeaderCheck check) {
  switch (check) {
    case HeaderCheck::VersionSealedButPlain:
      return HeaderCheck::MarkedSealedButPlain;
    case HeaderCheck::VersionPlainButSealed:
      return HeaderCheck::MarkedOpenButSealed;
    default:
      return check;
  }
}

// Whether a --to VERDICT choice names the candidate: its verdict, or the
// stage after it (what completing that verdict leaves when it is cut
// after its first write, so that the same command takes it up again).
bool matches(const Choice& choice, const Explanation& candidate) {
  if (choice.by != Choice::By::Check) return true;
  const bool version = choice.plain_version < 0 ||
                       candidate.plain_version == choice.plain_version;
  return version && (candidate.check == choice.check ||
                     candidate.check == next_stage(choice.check));
}

SealState state_for(const Choice& choice, const Explanation& candidate) {
  return choice.by == Choice::By::Target ? choice.target : candidate.target;
}

// The header that the check's reading and the choice call for, without
// the order of its writes.
struct Aim {
  Decision decision;
  const Explanation* chosen;
  SealState target;
  std::vector<unsigned char> header;
};

Aim aim_for(const HeaderReading& reading, Choice choice) {
  if (reading.layout == Layout::Dbase2 || reading.candidates.empty()) {
    return Aim{Decision::Refused, nullptr, SealState::Open, {}};
  }
  if (reading.check == HeaderCheck::Consistent) {
    // A whole table is written only where --to VERDICT names a cut that
    // its bytes are exactly too: the one such cut, or, where the verdict
    // names cuts of more than one plain version, none (its :0xNN tells).
    const Explanation* named = nullptr;
    for (const Explanation& also : reading.also_fits) {
      if (choice.by != Choice::By::Check || !matches(choice, also)) continue;
      if (named != nullptr && target_header(*named) != target_header(also)) {
        return Aim{Decision::Undecided, nullptr, SealState::Open, {}};
      }
      if (named == nullptr) named = &also;
    }
    if (named != nullptr) {
      return Aim{Decision::Mend, named, named->target, target_header(*named)};
    }
    const Explanation& whole = reading.candidates.front();
    return Aim{Decision::NothingToDo, &whole, whole.target,
               target_header(whole)};
  }
  Aim aim{Decision::Undecided, nullptr, SealState::Open, {}};
  for (const Explanation& candidate : reading.candidates) {
    if (!matches(choice, candidate)) continue;
    const SealState state = state_for(choice, candidate);
    std::vector<unsigned char> header = header_in_state(candidate, state);
    if (aim.chosen != nullptr && header != aim.header) {
      return Aim{Decision::Undecided, nullptr, SealState::Open, {}};
    }
    if (aim.chosen == nullptr) {
      aim = Aim{Decision::Mend, &candidate, state, std::move(header)};
    }
  }
  if (aim.chosen != nullptr && choice.by == Choice::By::Nothing &&
      aim.chosen->check == HeaderCheck::StrayStateByte) {
    return Aim{Decision::Undecided, nullptr, SealState::Open, {}};
  }
  return aim;
}

// `header` with `field` taken from `target`.
void apply(HeaderField field, const std::vector<unsigned char>& target,
           std::vector<unsigned char>* header) {
  switch (field) {
    case HeaderField::Version:
      (*header)[kVersionOffset] = target[kVersionOffset];
      return;
    case HeaderField::State:
      (*header)[kStateOffset] = target[kStateOffset];
      return;
    case HeaderField::Region:
      break;
  }
  std::copy(target.begin() + kRegionOffset, target.end() - 1,
            header->begin() + kRegionOffset);
}

unsigned record_length_of(const std::vector<unsigned char>& header) {
  return header[10] | header[11] << 8;
}

// True when a mend with `choice` of `header` leaves exactly `target`.
bool completes_to(const std::vector<unsigned char>& header, Choice choice,
                  const std::vector<unsigned char>& target) {
  const Aim aim =
      aim_for(check_header(header, record_length_of(header)), choice);
  return (aim.decision == Decision::Mend ||
          aim.decision == Decision::NothingToDo) &&
         aim.header == target;
}

// True when writing `order` one field after the other leaves, after each
// write but the last, a header that the same mend completes to `target`,
// and after the last a whole table that is `target`.
bool safe_order(const std::vector<unsigned char>& stored, Choice choice,
                const std::vector<HeaderField>& order,
                const std::vector<unsigned char>& target) {
  std::vector<unsigned char> header = stored;
  for (const HeaderField field : order) {
    apply(field, target, &header);
    if (!completes_to(header, choice, target)) return false;
  }
  const HeaderReading whole = check_header(header, record_length_of(header));
  return header == target && whole.check == HeaderCheck::Consistent;
}

}  // namespace

Repair decide_repair(const std::vector<unsigned char>& stored,
                     const HeaderReading& reading, Choice choice) {
  const Aim aim = aim_for(reading, choice);
  if (aim.decision != Decision::Mend) {
    return Repair{aim.decision, aim.chosen, aim.target, {}};
  }
  Writes writes{stored[kVersionOffset] != aim.header[kVersionOffset],
                stored[kStateOffset] != aim.header[kStateOffset],
                !std::equal(stored.begin() + kRegionOffset, stored.end() - 1,
                            aim.header.begin() + kRegionOffset),
                {},
                aim.header};
  if (writes.version) writes.order.push_back(HeaderField::Version);
  if (writes.state) writes.order.push_back(HeaderField::State);
  if (writes.region) writes.order.push_back(HeaderField::Region);
  if (writes.order.empty()) {
    return Repair{Decision::NothingToDo, aim.chosen, aim.target, {}};
  }
  // While the undo file is there, every header between its two forms reads
  // as a cut that completes to the same bytes: a run's order will do.
  if (reading.undo_decides) {
    return Repair{Decision::Mend, aim.chosen, aim.target, std::move(writes)};
  }
  // A mend cut off after any of its writes is taken up by the same
  // command; after a cut the header may have another verdict, so a mend by
  // verdict should be taken up by the state it was bringing the table to
  // as well. The orders that allow both come first, then those that allow
  // the same command.
  const Choice by_target{Choice::By::Target, aim.target, choice.check};
  const bool by_verdict = choice.by == Choice::By::Check;
  for (const bool both : {true, false}) {
    // At most three fields: every order is tried, a run's own first.
    std::vector<HeaderField> order = writes.order;
    do {
      if (safe_order(stored, choice, order, aim.header) &&
          (!both || !by_verdict ||
           safe_order(stored, by_target, order, aim.header))) {
        writes.order = order;
        return Repair{Decision::Mend, aim.chosen, aim.target,
                      std::move(writes)};
      }
    } while (std::next_permutation(order.begin(), order.end()));
    if (!by_verdict) break;
  }
  return Repair{Decision::Refused, aim.chosen, aim.target, {}};
}
