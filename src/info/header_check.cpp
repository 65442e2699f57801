/*
 * Decides whether a table's state byte agrees with its header by reading the field descriptors
 * twice, once from the bytes as stored and once from a copy unsealed in memory. A reading holds
 * when its descriptors parse up to the terminator and their lengths add up to the caller's record
 * length. check_header picks the layout from the version byte, compares the two readings with the
 * state byte and returns the verdict with the fields of the reading that held. The table itself is
 * never touched; everything works on byte vectors.
 */
#include "info/header_check.h"

#include "header/scrambler.h"
#include "header/table_header.h"

namespace {

constexpr unsigned char kTerminator = 0x0D;
constexpr std::uint8_t kVersionLevelMask = 0x07;
constexpr std::uint8_t kDbase7Level = 4;
constexpr std::uint8_t kDbase2Version = 0x02;
constexpr unsigned kDeletionFlagBytes = 1;

struct DescriptorLayout {
  std::size_t first;  // offset of the first descriptor
  std::size_t size;   // bytes per descriptor
  std::size_t name;   // bytes of the name field
  std::size_t type;   // offsets within a descriptor
  std::size_t length;
  std::size_t decimals;
};

constexpr DescriptorLayout kDbase3Layout = {32, 32, 11, 11, 16, 17};
// dBASE 7: a 32-byte language driver name and 4 reserved bytes follow the
// fixed header.
constexpr DescriptorLayout kDbase7Layout = {68, 48, 32, 32, 33, 34};
// dBASE II: name, type, length, a 2-byte data address, decimals.
constexpr DescriptorLayout kDbase2Layout = {8, 16, 11, 11, 12, 15};

const DescriptorLayout& descriptor_layout(Layout layout) {
  switch (layout) {
    case Layout::Dbase7:
      return kDbase7Layout;
    case Layout::Dbase2:
      return kDbase2Layout;
    case Layout::Dbase3:
      break;
  }
  return kDbase3Layout;
}

// Bytes of 0x80 and above pass, so field names in national code pages are accepted.
bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool is_printable_ascii(unsigned char byte) {
  return byte > 0x20 && byte < 0x7F;
}

// Reads the descriptors up to the terminator; false when the header ends
// first or a name or type breaks the rules.
bool read_descriptors(const std::vector<unsigned char>& header,
                      const DescriptorLayout& layout, FieldList* list) {
  std::size_t at = layout.first;
  // The terminator is looked for only where a descriptor would start, so a 0x0D inside a
  // descriptor, such as a field length of 13, does not end the list.
  for (; at < header.size() && header[at] != kTerminator; at += layout.size) {
    // The descriptor must fit whole, because the name, type, length and decimals below are read
    // without further bounds checks.
    if (at + layout.size > header.size()) return false;
    FieldDescriptor field;
    for (std::size_t i = 0; i < layout.name && header[at + i] != 0; ++i) {
      if (is_control(header[at + i])) return false;
      field.name.push_back(static_cast<char>(header[at + i]));
    }
    if (field.name.empty() || !is_printable_ascii(header[at + layout.type])) {
      return false;
    }
    field.type = static_cast<char>(header[at + layout.type]);
    field.length = header[at + layout.length];
    field.decimals = header[at + layout.decimals];
    list->fields.push_back(field);
  }
  if (at >= header.size()) return false;
  list->terminator = at;
  return true;
}

// With `long_characters`, the decimals byte of a C field counts as the high byte of its length:
// length 44 with decimals 1 gives 44 + 256 = 300, or a record of 301 bytes with the deletion flag.
unsigned record_bytes(const std::vector<FieldDescriptor>& fields,
                      bool long_characters) {
  unsigned total = kDeletionFlagBytes;
  for (const FieldDescriptor& field : fields) {
    total += field.length;
    if (long_characters && field.type == 'C') total += 256 * field.decimals;
  }
  return total;
}

// The header with its region unsealed in memory.
std::vector<unsigned char> unsealed(const std::vector<unsigned char>& header) {
  std::vector<unsigned char> plain = header;
  // Signed, so a header shorter than 17 bytes gives a negative count and is returned as it is. A
  // 97-byte header gives 80: offsets 16 to 95 are unsealed and the last byte, 96, is kept. The
  // version byte also stays as stored, so callers must map it themselves.
  const auto region = static_cast<std::int32_t>(header.size()) - 17;
  if (region > 0) {
    unseal_region(header.data() + kRegionOffset, plain.data() + kRegionOffset,
                  region);
  }
  return plain;
}

constexpr std::size_t kBacklinkLength = 263;

// Takes at most 263 bytes after the terminator and stops at a zero byte or the header's end. An
// invalid list gives an empty path, since its terminator may be no real position.
std::string backlink_after(const std::vector<unsigned char>& header,
                           const FieldList& list) {
  std::string path;
  if (!list.valid) return path;
  for (std::size_t at = list.terminator + 1;
       at < header.size() && at <= list.terminator + kBacklinkLength &&
       header[at] != 0;
       ++at) {
    path.push_back(static_cast<char>(header[at]));
  }
  return path;
}

// The verdict, with the field list and backlink of the reading that holds,
// read from `bytes`, the header as that reading saw it.
HeaderReading verdict(HeaderCheck check, Layout layout, const FieldList& list,
                      const std::vector<unsigned char>& bytes) {
  return HeaderReading{check,           layout,
                       list.valid,      list.fields,
                       list.terminator, backlink_after(bytes, list)};
}

}  // namespace

// A list that parses but misses the record length comes back with its fields and `valid` false;
// callers must test `valid` before relying on it.
FieldList read_field_list(const std::vector<unsigned char>& header,
                          Layout layout, unsigned record_length) {
  FieldList list{false, {}, 0};
  if (!read_descriptors(header, descriptor_layout(layout), &list)) {
    return FieldList{false, list.fields, 0};
  }
  // The plain sum is tried first, so decimals on a C field are folded into its length only when
  // the record length needs them.
  if (record_bytes(list.fields, false) == record_length) {
    list.valid = true;
  } else if (record_bytes(list.fields, true) == record_length) {
    for (FieldDescriptor& field : list.fields) {
      if (field.type != 'C') continue;
      field.length += 256 * field.decimals;
      field.decimals = 0;
    }
    list.valid = true;
  }
  return list;
}

Layout layout_for(std::uint8_t plain_version) {
  // Tested on the whole byte, before the mask: the level in the low three bits alone would also
  // match other versions.
  if (plain_version == kDbase2Version) return Layout::Dbase2;
  if ((plain_version & kVersionLevelMask) == kDbase7Level) {
    return Layout::Dbase7;
  }
  return Layout::Dbase3;
}

HeaderReading check_header(const std::vector<unsigned char>& header,
                           unsigned record_length) {
  const FieldList none{false, {}, 0};
  // Both the version byte and the state byte at offset 12 must exist before they are read.
  if (header.size() <= kStateOffset) {
    return verdict(HeaderCheck::Unverified, Layout::Dbase3, none, header);
  }
  const std::uint8_t version = header[kVersionOffset];
  const std::uint8_t state = header[kStateOffset];
  // In dBASE II the descriptors start at offset 8, so offset 12 lies inside the first field's name
  // and says nothing about a seal. The fields are still returned, but the verdict stays
  // Unverified.
  if (layout_for(version) == Layout::Dbase2) {
    return verdict(HeaderCheck::Unverified, Layout::Dbase2,
                   read_field_list(header, Layout::Dbase2, record_length),
                   header);
  }
  const bool marked_sealed =
      state == static_cast<std::uint8_t>(SealState::Sealed);
  const bool marked_open = state == static_cast<std::uint8_t>(SealState::Open);
  const Layout plain_layout =
      layout_for(marked_sealed ? unsealed_version(version) : version);
  // A dBASE II layout never carries a seal: its plain version would be 0x02
  // only for a stored 0x03, which is read as dBASE III.
  const Layout layout =
      plain_layout == Layout::Dbase2 ? Layout::Dbase3 : plain_layout;

  FieldList stored = read_field_list(header, layout, record_length);
  Layout stored_layout = layout;
  // Reached with a different layout only for a table marked sealed, where the version byte may in
  // fact be plain; it is then read by the layout it names as it stands.
  if (!stored.valid && layout_for(version) != layout) {
    stored_layout = layout_for(version);
    stored = read_field_list(header, stored_layout, record_length);
  }
  const std::vector<unsigned char> plain =
      (marked_open || marked_sealed) ? unsealed(header) : header;
  const FieldList opened = (marked_open || marked_sealed)
                               ? read_field_list(plain, layout, record_length)
                               : none;

  // The reading that agrees with the state byte is tested first, so a contradiction is reported
  // only when that one fails and the other holds. A state byte that is neither value falls through
  // to Unverified.
  if (marked_open && stored.valid) {
    return verdict(HeaderCheck::Consistent, stored_layout, stored, header);
  }
  if (marked_sealed && opened.valid) {
    return verdict(HeaderCheck::Consistent, layout, opened, plain);
  }
  if (marked_sealed && stored.valid) {
    return verdict(HeaderCheck::MarkedSealedButPlain, stored_layout, stored,
                   header);
  }
  if (marked_open && opened.valid) {
    return verdict(HeaderCheck::MarkedOpenButSealed, layout, opened, plain);
  }
  return verdict(HeaderCheck::Unverified, stored_layout,
                 stored.valid ? stored : none, header);
}
