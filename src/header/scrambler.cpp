#include "header/scrambler.h"

#include <cstring>

#include "platform/platform.h"

bool acquire_region_buffers(std::int32_t length, RegionBuffers* buffers) {
  buffers->input = nullptr;
  buffers->output = nullptr;
  buffers->length = length;
  if (length <= 0) return false;
  const std::size_t size = static_cast<std::size_t>(length);
  buffers->input = static_cast<unsigned char*>(allocate_memory(size));
  if (buffers->input == nullptr) return false;
  buffers->output = static_cast<unsigned char*>(allocate_memory(size));
  if (buffers->output == nullptr) {
    release_region_buffers(buffers);
    return false;
  }
  return true;
}

void release_region_buffers(RegionBuffers* buffers) {
  release_memory(buffers->input);
  release_memory(buffers->output);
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

void seal_region_bytewise(const unsigned char* input, unsigned char* output,
                          std::int32_t length) {
  for (std::int32_t i = 0; i < length; ++i) {
    output[length - 1 - i] = static_cast<unsigned char>(input[i] + addend(i));
  }
}

void unseal_region_bytewise(const unsigned char* input, unsigned char* output,
                            std::int32_t length) {
  for (std::int32_t i = 0; i < length; ++i) {
    output[i] = static_cast<unsigned char>(input[length - 1 - i] - addend(i));
  }
}

#if defined(__GNUC__)

// Sixteen positions at a time: the addends of positions i to i + 15 are
// one block, and the next sixteen positions' addends are that block plus
// 16 * step in every byte. Blocks are loaded and stored with memcpy, so
// the buffers need no alignment.
namespace {

using Block = unsigned char __attribute__((vector_size(16)));
using Words = std::uint16_t __attribute__((vector_size(16)));
using Doublewords = std::uint32_t __attribute__((vector_size(16)));
constexpr std::int32_t kBlockSize = 16;

Block load(const unsigned char* bytes) {
  Block block;
  std::memcpy(&block, bytes, sizeof block);
  return block;
}

void store(unsigned char* bytes, Block block) {
  std::memcpy(bytes, &block, sizeof block);
}

// The sixteen bytes end for end, in steps that plain SSE2 has: swap the
// bytes of each word, the words of each doubleword, then the doublewords.
// (A byte shuffle would need SSSE3; compilers lower it to byte moves.)
Block reversed(Block block) {
  Words words = reinterpret_cast<Words>(block);
  words = (words << 8) | (words >> 8);
  Doublewords doublewords = reinterpret_cast<Doublewords>(words);
  doublewords = (doublewords << 16) | (doublewords >> 16);
  doublewords = __builtin_shufflevector(doublewords, doublewords, 3, 2, 1, 0);
  return reinterpret_cast<Block>(doublewords);
}

Block first_addends() {
  Block addends = {};
  for (std::int32_t k = 0; k < kBlockSize; ++k) addends[k] = addend(k);
  return addends;
}

// 16 * step in every byte.
Block addend_stride() { return Block{} + addend(kBlockSize); }

}  // namespace

void seal_region(const unsigned char* input, unsigned char* output,
                 std::int32_t length) {
  Block addends = first_addends();
  const Block stride = addend_stride();
  std::int32_t i = 0;
  for (; i + kBlockSize <= length; i += kBlockSize) {
    store(output + (length - i - kBlockSize),
          reversed(load(input + i) + addends));
    addends += stride;
  }
  for (; i < length; ++i) {
    output[length - 1 - i] = static_cast<unsigned char>(input[i] + addend(i));
  }
}

void unseal_region(const unsigned char* input, unsigned char* output,
                   std::int32_t length) {
  Block addends = first_addends();
  const Block stride = addend_stride();
  std::int32_t i = 0;
  for (; i + kBlockSize <= length; i += kBlockSize) {
    store(output + i,
          reversed(load(input + (length - i - kBlockSize))) - addends);
    addends += stride;
  }
  for (; i < length; ++i) {
    output[i] = static_cast<unsigned char>(input[length - 1 - i] - addend(i));
  }
}

#else  // no vector extensions: the plain rule

void seal_region(const unsigned char* input, unsigned char* output,
                 std::int32_t length) {
  seal_region_bytewise(input, output, length);
}

void unseal_region(const unsigned char* input, unsigned char* output,
                   std::int32_t length) {
  unseal_region_bytewise(input, output, length);
}

#endif

std::uint8_t sealed_version(std::uint8_t plain) {
  return static_cast<std::uint8_t>(plain + 1);
}

std::uint8_t unsealed_version(std::uint8_t sealed) {
  return static_cast<std::uint8_t>(sealed - 1);
}
