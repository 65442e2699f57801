// Properties of the header check and the mend's decision over many random
// tables of every version that tables are written with: a whole table is
// never written; every state a cut run (or a run after it) leaves is
// mended to the exact bytes, in an order of writes after each of which a
// mend completes to the same bytes; and damage is mended only where it is
// exactly such a state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "header/header_check.h"
#include "header/scrambler.h"
#include "mend/repair.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Every version that tables are written with, in each layout its writers
// give it: dBASE 7's 48-byte descriptors for level 4 (0x04, 0x8C), and
// dBASE III descriptors for the rest and for Perl XBase's version 4 (0x04,
// 0x84).
struct WrittenAs {
  std::uint8_t version;
  bool dbase7;
};
constexpr WrittenAs kVersions[] = {
    {0x03, false}, {0x04, true},  {0x04, false}, {0x07, false}, {0x30, false},
    {0x31, false}, {0x32, false}, {0x43, false}, {0x63, false}, {0x7B, false},
    {0x83, false}, {0x84, false}, {0x87, false}, {0x8B, false}, {0x8C, true},
    {0x8E, false}, {0xB3, false}, {0xCB, false}, {0xE5, false}, {0xF5, false},
    {0xFB, false}};

// Versions with a neighbour read in the same layout, so that a cut can
// pass through bytes that read as a whole table of it: Visual FoxPro's,
// and 0x03 and 0x83 beside Perl XBase's version 4 (0x04, 0x84).
bool neighbour_shares_layout(std::uint8_t version) {
  return (version >= 0x30 && version <= 0x32) || version == 0x03 ||
         version == 0x04 || version == 0x83 || version == 0x84;
}

// A random whole open table header of `version`, in a layout its writers
// use: names of letters, digits and code page 1251 letters, every field
// type including V, Q, W and autoincrementing fields on each Visual FoxPro
// version, random bytes where writers keep dates, counts and flags,
// reserved bytes set one time in three; after the terminator the backlink
// area of Visual FoxPro (one time in six none), for the others a few
// bytes of padding, one time in five 17 bytes, one time in five zeros to
// a header reserved for many fields, and for FoxPro 2 one time in three
// an area of 263 zero bytes.
Bytes random_table(std::mt19937* random, WrittenAs written) {
  auto number = [random](unsigned below) {
    return static_cast<unsigned>((*random)() % below);
  };
  const std::uint8_t version = written.version;
  const bool dbase7 = written.dbase7;
  const bool foxpro = version >= 0x30 && version <= 0x32;
  const std::size_t first = dbase7 ? 68 : 32;
  const std::size_t size = dbase7 ? 48 : 32;
  const std::size_t fields = number(4) == 0 ? 0 : 1 + number(12);
  std::size_t after = foxpro ? (number(6) == 0 ? 0 : 263) : number(4);
  const unsigned shape = number(5);
  if (!foxpro && !dbase7 && shape == 0) after = 17;
  if (!foxpro && !dbase7 && shape == 1) after = 200 + number(3000);
  if (version == 0xF5 && number(3) == 0) after = 263;
  const bool zeros = foxpro || shape == 1 || after == 263;
  Bytes header(first + size * fields + 1 + after);
  for (std::size_t at = 1; at < first; ++at) {
    header[at] = static_cast<unsigned char>(number(256));
  }
  if (number(3) != 0) {
    for (std::size_t at = 16; at < 28; ++at) header[at] = 0;
  }
  header[0] = version;
  header[12] = 0;
  const char kTypes[] = "CNDLMFBGIYTPVQW0@+";
  const char kNameBytes[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  unsigned record = 1;
  for (std::size_t i = 0; i < fields; ++i) {
    unsigned char* at = header.data() + first + size * i;
    const std::size_t name_length = 1 + number(dbase7 ? 20 : 10);
    for (std::size_t c = 0; c < name_length; ++c) {
      at[c] = number(5) == 0 ? static_cast<unsigned char>(0xC0 + number(64))
                             : static_cast<unsigned char>(
                                   kNameBytes[number(sizeof kNameBytes - 1)]);
    }
    const std::size_t type = dbase7 ? 32 : 11;
    at[type] = static_cast<unsigned char>(kTypes[number(sizeof kTypes - 1)]);
    const unsigned length = 1 + number(254);
    at[dbase7 ? 33 : 16] = static_cast<unsigned char>(length);
    at[dbase7 ? 34 : 17] =
        at[type] == 'N' ? static_cast<unsigned char>(number(6)) : 0;
    if (foxpro) at[18] = static_cast<unsigned char>(number(16));
    record += length;
  }
  header[first + size * fields] = 0x0D;
  for (std::size_t at = first + size * fields + 1; at < header.size(); ++at) {
    header[at] = zeros ? 0 : static_cast<unsigned char>(number(256));
  }
  header[8] = static_cast<unsigned char>(header.size() & 0xFF);
  header[9] = static_cast<unsigned char>(header.size() >> 8);
  header[10] = static_cast<unsigned char>(record & 0xFF);
  header[11] = static_cast<unsigned char>(record >> 8);
  return header;
}

Bytes region_form(const Bytes& header, bool seal) {
  Bytes out = header;
  const auto n = static_cast<std::int32_t>(header.size()) - 17;
  if (seal) {
    seal_region(header.data() + 16, out.data() + 16, n);
  } else {
    unseal_region(header.data() + 16, out.data() + 16, n);
  }
  return out;
}

Bytes with(Bytes header, int version_steps, unsigned char state) {
  header[0] = static_cast<unsigned char>(header[0] + version_steps);
  header[12] = state;
  return header;
}

Bytes sealed(const Bytes& plain) {
  return with(region_form(plain, true), 1, 1);
}

// Every state that a cut run, or a cut run and one run after it, leaves
// of the plain header `p`, with the header a mend without a choice gives.
struct CutState {
  const char* what;
  HeaderCheck check;
  Bytes header;
  Bytes mended;  // empty where the mend waits for a choice
};

std::vector<CutState> cut_states(const Bytes& p) {
  const Bytes s = region_form(p, true);
  const Bytes ss = region_form(s, true);
  const Bytes u = region_form(p, false);
  return {
      {"version-sealed-but-plain", HeaderCheck::VersionSealedButPlain,
       with(p, 1, 0), sealed(p)},
      {"marked-sealed-but-plain", HeaderCheck::MarkedSealedButPlain,
       with(p, 1, 1), sealed(p)},
      {"version-plain-but-sealed", HeaderCheck::VersionPlainButSealed,
       with(s, 0, 1), p},
      {"marked-open-but-sealed", HeaderCheck::MarkedOpenButSealed,
       with(s, 0, 0), p},
      {"version-raised-twice", HeaderCheck::VersionRaisedTwice, with(s, 2, 1),
       sealed(p)},
      {"region-unsealed-from-plain", HeaderCheck::RegionUnsealedFromPlain,
       with(u, 0, 0), p},
      {"version-lowered-twice", HeaderCheck::VersionLoweredTwice,
       with(p, -1, 0), p},
      {"region-sealed-twice", HeaderCheck::RegionSealedTwice, with(ss, 1, 1),
       sealed(p)},
      {"stray-state-byte", HeaderCheck::StrayStateByte, with(p, 0, 1), {}},
  };
}

unsigned record_length(const Bytes& header) {
  return header[10] | header[11] << 8;
}

struct Decided {
  Decision decision;
  Bytes target;
  std::vector<HeaderField> order;
};

Decided decide(const Bytes& header, Choice choice) {
  const HeaderReading reading = check_header(header, record_length(header));
  const Repair repair = decide_repair(header, reading, choice);
  return Decided{repair.decision, repair.writes.target, repair.writes.order};
}

Bytes after_writes(Bytes header, const Decided& decided, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    switch (decided.order[i]) {
      case HeaderField::Version:
        header[0] = decided.target[0];
        break;
      case HeaderField::State:
        header[12] = decided.target[12];
        break;
      case HeaderField::Region:
        std::copy(decided.target.begin() + 16, decided.target.end() - 1,
                  header.begin() + 16);
        break;
    }
  }
  return header;
}

constexpr Choice kChoices[] = {
    kNoChoice,
    {Choice::By::Target, SealState::Open, HeaderCheck::Consistent},
    {Choice::By::Target, SealState::Sealed, HeaderCheck::Consistent},
};

TEST(MendProperty, WholeTablesAreNeverWritten) {
  std::mt19937 random(1);
  for (int trial = 0; trial < 3000; ++trial) {
    const WrittenAs written = kVersions[trial % std::size(kVersions)];
    const std::uint8_t version = written.version;
    const Bytes plain = random_table(&random, written);
    for (const Bytes& whole : {plain, sealed(plain)}) {
      const HeaderReading reading = check_header(whole, record_length(whole));
      ASSERT_EQ(reading.check, HeaderCheck::Consistent)
          << "trial " << trial << " version " << int{version};
      for (const Choice choice : kChoices) {
        ASSERT_EQ(decide(whole, choice).decision, Decision::NothingToDo)
            << "trial " << trial;
      }
    }
  }
}

TEST(MendProperty, EveryCutStateIsMendedExactlyAndSoIsEveryMendCutOff) {
  std::mt19937 random(2);
  for (int trial = 0; trial < 1500; ++trial) {
    const WrittenAs written = kVersions[trial % std::size(kVersions)];
    const std::uint8_t version = written.version;
    const Bytes plain = random_table(&random, written);
    const bool blind =
        plain[written.dbase7 ? 68 : 32] == 0x0D &&
        std::any_of(plain.begin() + 16, plain.begin() + 28,
                    [](unsigned char byte) { return byte != 0; });
    for (const CutState& state : cut_states(plain)) {
      const HeaderReading reading =
          check_header(state.header, record_length(state.header));
      // A cut whose bytes read as a whole table of a neighbouring version
      // (Visual FoxPro's, Perl XBase's version 4) is that table, and says that
      // it is exactly the cut too: nothing is written unasked, and the cut's
      // verdict, chosen, completes it.
      if (reading.check == HeaderCheck::Consistent) {
        const std::string what = std::string(state.what) + " of version " +
                                 std::to_string(version) + ", trial " +
                                 std::to_string(trial);
        ASSERT_EQ(decide(state.header, kNoChoice).decision,
                  Decision::NothingToDo)
            << what;
        if (state.mended.empty()) continue;
        ASSERT_TRUE(std::any_of(
            reading.also_fits.begin(), reading.also_fits.end(),
            [&state](const Explanation& e) { return e.check == state.check; }))
            << what;
        // By its verdict and plain version, as the report names it.
        const Choice chosen{Choice::By::Check, SealState::Open, state.check,
                            plain[0]};
        const Decided decided = decide(state.header, chosen);
        // With no fields and bytes in 16-27 nothing tells the region's
        // forms apart: the mend may refuse, never guess.
        if (blind && decided.decision != Decision::Mend) continue;
        ASSERT_EQ(decided.decision, Decision::Mend) << what;
        ASSERT_EQ(decided.target, state.mended) << what;
        for (std::size_t done = 1; done < decided.order.size(); ++done) {
          const Decided again =
              decide(after_writes(state.header, decided, done), chosen);
          ASSERT_EQ(again.target, state.mended) << what << ", " << done;
        }
        continue;
      }
      const Bytes wanted[] = {state.mended, plain, sealed(plain)};
      for (std::size_t c = 0; c < std::size(kChoices); ++c) {
        const std::string what = std::string(state.what) + " of version " +
                                 std::to_string(version) + ", trial " +
                                 std::to_string(trial) + ", choice " +
                                 std::to_string(c);
        Choice choice = kChoices[c];
        Decided decided = decide(state.header, choice);
        if (wanted[c].empty()) {
          EXPECT_EQ(decided.decision, Decision::Undecided) << what;
          continue;
        }
        // Where the bytes also fit another table (Visual FoxPro versions
        // share a layout, and so do 0x03 and 0x04), the mend waits; the cut's
        // own verdict, chosen, completes it.
        if (decided.decision == Decision::Undecided) {
          if (c != 0) continue;
          // The cut's own verdict, or, where the bytes are exactly another
          // cut's too (a region sealed twice is the plain region where
          // its length less one is a multiple of 256), that one's.
          const auto same = [&state](const Explanation& e) {
            return e.check == state.check;
          };
          const auto same_bytes = [&state](const Explanation& e) {
            return target_header(e) == state.mended;
          };
          auto found = std::find_if(reading.candidates.begin(),
                                    reading.candidates.end(), same);
          if (found == reading.candidates.end()) {
            found = std::find_if(reading.candidates.begin(),
                                 reading.candidates.end(), same_bytes);
          }
          std::string seen;
          for (const Explanation& e : reading.candidates)
            seen += std::string(check_word(e.check)) + " ";
          // With no fields and bytes in 16-27, nothing tells the region's
          // forms apart: the true cut may not be among them.
          if (found == reading.candidates.end() && blind) continue;
          ASSERT_TRUE(found != reading.candidates.end())
              << what << ": " << seen;
          choice = Choice{Choice::By::Check, SealState::Open, found->check,
                          found->plain_version};
          decided = decide(state.header, choice);
        }
        // Undoing a cut can pass through bytes that read as a whole table of
        // a neighbouring version of the same layout: such a mend is refused
        // (the mend without --to still completes the cut).
        if (decided.decision == Decision::Refused &&
            neighbour_shares_layout(version) && c != 0) {
          continue;
        }
        // With no fields and bytes in 16-27, nothing tells the region's
        // forms apart: the mend may only refuse or wait, never guess.
        if (decided.decision != Decision::Mend && blind) continue;
        ASSERT_EQ(decided.decision, Decision::Mend) << what;
        ASSERT_EQ(decided.target, wanted[c]) << what;
        // The same mend, run again on what a cut of it leaves, gives the
        // same bytes.
        for (std::size_t done = 1; done < decided.order.size(); ++done) {
          const Decided again =
              decide(after_writes(state.header, decided, done), choice);
          ASSERT_EQ(again.decision, Decision::Mend) << what << ", " << done;
          ASSERT_EQ(again.target, wanted[c]) << what << ", " << done;
        }
        EXPECT_EQ(after_writes(state.header, decided, decided.order.size()),
                  wanted[c])
            << what;
      }
    }
  }
}

TEST(MendProperty, DamageIsMendedOnlyWhereItIsExactlyACutState) {
  std::mt19937 random(3);
  int mended = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const Bytes plain =
        random_table(&random, kVersions[trial % std::size(kVersions)]);
    Bytes damaged = trial % 2 == 0 ? plain : sealed(plain);
    const unsigned bytes = 1 + random() % 3;
    for (unsigned i = 0; i < bytes; ++i) {
      // Byte 0 and byte 12 one time in three each, else anywhere.
      const unsigned where = random() % 3;
      const std::size_t at = where == 0   ? 0
                             : where == 1 ? 12
                                          : random() % damaged.size();
      damaged[at] = static_cast<unsigned char>(random());
    }
    const HeaderReading reading = check_header(damaged, record_length(damaged));
    const Repair repair = decide_repair(damaged, reading, kNoChoice);
    if (repair.decision != Decision::Mend) continue;
    ++mended;
    bool a_cut = false;
    for (const CutState& state : cut_states(repair.chosen->plain)) {
      if (state.header == damaged && state.mended == repair.writes.target) {
        a_cut = true;
      }
    }
    EXPECT_TRUE(a_cut) << "trial " << trial << ": "
                       << check_word(reading.check);
  }
  EXPECT_GT(mended, 0);  // damage to bytes 0 and 12 makes cut states
}

}  // namespace
