// The CRC-32 of the undo journal: zlib's (the reflected polynomial
// 0xEDB88320, register started at all ones, result inverted), at the speed
// of the machine. The method is chosen once, at run time, from what the
// processor offers; every method gives the same value for the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The ways to compute it. Table: eight bytes at a time from eight tables
// made at compile time, on any processor. CarrylessMultiply: 64 bytes at a
// time by carry-less multiplication (PCLMULQDQ), on x86 processors that
// have it and SSE4.1, in builds for x86.
enum class CrcMethod { Table, CarrylessMultiply };

// Carries the CRC-32 of some bytes over `count` more at `bytes`: start with
// 0, and pass what one piece returns to the next; the CRC of pieces carried
// in turn is the CRC of the whole. `bytes` needs no alignment and may be
// null where `count` is 0. Computed by crc32_best_method().
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes,
                           std::size_t count);

// The same by a named method; a method the processor or the build lacks
// is replaced by Table.
std::uint32_t crc32_update_with(CrcMethod method, std::uint32_t crc,
                                const unsigned char* bytes, std::size_t count);

// The method crc32_update uses on this processor:
// crc32_method_for(whether the processor offers the carry-less multiply).
CrcMethod crc32_best_method();

// The method for a processor that offers the carry-less multiply with
// SSE4.1, or does not: CarrylessMultiply only where it does and the build
// has that method, Table otherwise.
CrcMethod crc32_method_for(bool carryless_offered);
