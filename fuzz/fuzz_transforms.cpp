// Seals and unseals arbitrary regions: each transform undoes the other, and
// the block-wise transforms match the byte rule, for every length up to the
// largest region.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "header/scrambler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 65518) return 0;
  const auto n = static_cast<std::int32_t>(size);
  // Exactly sized buffers, so that any access past the end is caught.
  std::vector<unsigned char> input(data, data + size);
  std::vector<unsigned char> sealed(size), plain(size), bytewise(size);
  seal_region(input.data(), sealed.data(), n);
  seal_region_bytewise(input.data(), bytewise.data(), n);
  if (sealed != bytewise) std::abort();
  unseal_region(sealed.data(), plain.data(), n);
  if (plain != input) std::abort();
  unseal_region(input.data(), plain.data(), n);
  unseal_region_bytewise(input.data(), bytewise.data(), n);
  if (plain != bytewise) std::abort();
  seal_region(plain.data(), sealed.data(), n);
  if (sealed != input) std::abort();
  return 0;
}
