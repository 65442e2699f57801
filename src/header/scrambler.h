// The reversible scrambling of a table's sealed region, the version byte
// rule that goes with it, and the two working buffers a run holds the
// region in.
#pragma once

#include <cstdint>

// The fixed addend step of the scrambler. Odd, so that the addends of
// consecutive positions always differ; the same for sealing and unsealing,
// every table and every run. Changing it makes every sealed table unreadable.
constexpr std::uint8_t kScrambleStep = 0xA7;

// The two working buffers of one run, each `length` bytes long: `input`
// receives the region as read from the table, `output` its transformed form.
struct RegionBuffers {
  unsigned char* input;
  unsigned char* output;
  std::int32_t length;
};

// Obtains `input`, then `output`, of `length` bytes each. Returns false, with
// nothing held, when either cannot be had; a length of 0 or less counts as
// a buffer that cannot be had.
bool acquire_region_buffers(std::int32_t length, RegionBuffers* buffers);

// Gives back `input`, then `output`.
void release_region_buffers(RegionBuffers* buffers);

// Fills output[0..length) with the scrambled form of input[0..length): the
// region reversed end for end, the byte from position i raised by the low
// eight bits of i * kScrambleStep, modulo 256. Never works in place.
void seal_region(const unsigned char* input, unsigned char* output,
                 std::int32_t length);

// The inverse of seal_region: unseal_region(seal_region(x)) == x and
// seal_region(unseal_region(x)) == x for every x.
void unseal_region(const unsigned char* input, unsigned char* output,
                   std::int32_t length);

// The same two transforms one byte at a time: the plain statement of the
// rule, which the block-wise versions above must match byte for byte.
void seal_region_bytewise(const unsigned char* input, unsigned char* output,
                          std::int32_t length);
void unseal_region_bytewise(const unsigned char* input, unsigned char* output,
                            std::int32_t length);

// The version byte of a sealed table is one more than the plain one,
// modulo 256.
std::uint8_t sealed_version(std::uint8_t plain);
std::uint8_t unsealed_version(std::uint8_t sealed);
