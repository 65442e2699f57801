#include "header/scrambler.h"

#include <cstdlib>

bool acquire_region_buffers(std::int32_t length, RegionBuffers* buffers) {
  buffers->input = nullptr;
  buffers->output = nullptr;
  buffers->length = length;
  if (length <= 0) return false;
  const std::size_t size = static_cast<std::size_t>(length);
  buffers->input = static_cast<unsigned char*>(std::malloc(size));
  if (buffers->input == nullptr) return false;
  buffers->output = static_cast<unsigned char*>(std::malloc(size));
  if (buffers->output == nullptr) {
    release_region_buffers(buffers);
    return false;
  }
  return true;
}

void release_region_buffers(RegionBuffers* buffers) {
  std::free(buffers->input);
  std::free(buffers->output);
  buffers->input = nullptr;
  buffers->output = nullptr;
}

namespace {

// The addend of position i. Only its low eight bits ever matter, so the
// product is taken in unsigned arithmetic and cut to a byte.
unsigned char addend(std::int32_t position) {
  return static_cast<unsigned char>(static_cast<std::uint32_t>(position) *
                                    kScrambleStep);
}

}  // namespace

void seal_region(const unsigned char* input, unsigned char* output,
                 std::int32_t length) {
  for (std::int32_t i = 0; i < length; ++i) {
    output[length - 1 - i] = static_cast<unsigned char>(input[i] + addend(i));
  }
}

void unseal_region(const unsigned char* input, unsigned char* output,
                   std::int32_t length) {
  for (std::int32_t i = 0; i < length; ++i) {
    output[i] = static_cast<unsigned char>(input[length - 1 - i] - addend(i));
  }
}

std::uint8_t sealed_version(std::uint8_t plain) {
  return static_cast<std::uint8_t>(plain + 1);
}

std::uint8_t unsealed_version(std::uint8_t sealed) {
  return static_cast<std::uint8_t>(sealed - 1);
}
