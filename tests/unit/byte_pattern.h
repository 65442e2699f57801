// Test data that the unit tests of the byte transforms share.
#pragma once

#include <cstddef>
#include <vector>

// `length` bytes that differ from position to position and reach every
// value, the same for the same `seed`.
inline std::vector<unsigned char> byte_pattern(std::size_t length,
                                               unsigned seed) {
  std::vector<unsigned char> bytes(length);
  unsigned state = seed;
  for (unsigned char& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}
