// Which reading of a table header holds: the field list as stored, or with
// the sealed region unsealed in memory, judged by the rules of the format
// alone. Pure functions from header bytes to a verdict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FieldDescriptor {
  std::string name;  // raw bytes up to the first NUL
  char type;
  unsigned length;  // length byte, or length + 256 x decimals (see below)
  unsigned decimals;
};

// How the field descriptors lie in the header.
enum class Layout {
  Dbase3,  // 32-byte descriptors from byte 32 (dBASE III, IV, FoxPro)
  Dbase7,  // 48-byte descriptors from byte 68 (version level 4)
  Dbase2,  // 16-byte descriptors from byte 8 (version byte 0x02)
};

// What the reading of a header says about its state byte.
enum class HeaderCheck {
  Consistent,            // the reading the state byte selects is valid
  MarkedSealedButPlain,  // state 1, but only the stored reading is valid
  MarkedOpenButSealed,   // state 0, but only the unsealed reading is valid
  Unverified,  // neither is valid, the state byte is neither 0 nor 1, or the
               // layout has no seal
};

// A field list read with one layout, and whether it is valid: descriptors
// ended by a 0x0D terminator inside the header, every name non-empty and
// free of control bytes, every type a printable character, and the lengths
// plus 1 (the deletion flag) adding up to `record_length`. Where they add
// up only with each character field's length taken as length byte + 256 x
// decimal byte (how long character fields are kept), those are the
// lengths, with decimals 0.
struct FieldList {
  bool valid;
  std::vector<FieldDescriptor> fields;
  std::size_t terminator;  // offset of the 0x0D, when valid
};
FieldList read_field_list(const std::vector<unsigned char>& header,
                          Layout layout, unsigned record_length);

// The layout of a plain version byte: dBASE 7 for version level 4, dBASE II
// for 0x02, dBASE III otherwise.
Layout layout_for(std::uint8_t plain_version);

struct HeaderReading {
  HeaderCheck check;
  Layout layout;
  bool fields_known;  // false when no reading is valid
  std::vector<FieldDescriptor> fields;
  std::size_t terminator;
  // The bytes after the terminator up to the first NUL, at most 263, from
  // the bytes of the valid reading: where Visual FoxPro names the database
  // container of a table.
  std::string backlink;
};

// Reads `header` (all header-length bytes) both ways: as stored, and with
// the region unsealed, each with the layout of the plain version (the
// stored one less 1 when the state byte is 1); the stored reading may also
// use the layout of the stored version itself, so that a table never
// sealed reads right whatever its byte 12. A dBASE II header is read as
// stored and is always Unverified.
HeaderReading check_header(const std::vector<unsigned char>& header,
                           unsigned record_length);
