#include "header/scrambler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "byte_pattern.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes sealed(const Bytes& plain) {
  Bytes out(plain.size());
  seal_region(plain.data(), out.data(),
              static_cast<std::int32_t>(plain.size()));
  return out;
}

Bytes unsealed(const Bytes& scrambled) {
  Bytes out(scrambled.size());
  unseal_region(scrambled.data(), out.data(),
                static_cast<std::int32_t>(scrambled.size()));
  return out;
}

Bytes pattern(std::size_t length, unsigned seed) {
  return byte_pattern(length, seed);
}

TEST(Scrambler, SmallRegionsFollowTheRule) {
  const unsigned char s = kScrambleStep;
  EXPECT_EQ(sealed({0x42}), (Bytes{0x42}));
  EXPECT_EQ(unsealed({0x42}), (Bytes{0x42}));
  EXPECT_EQ(sealed({0x10, 0x20}),
            (Bytes{static_cast<unsigned char>(0x20 + s), 0x10}));
  // Byte i lands at n - 1 - i with i * s added: the 3 from position 2 comes first as 3 + 2s, and
  // the 1 from position 0 goes last unchanged.
  EXPECT_EQ(sealed({1, 2, 3}), (Bytes{static_cast<unsigned char>(3 + 2 * s),
                                      static_cast<unsigned char>(2 + s), 1}));
  // A sum past 255 wraps within its own byte.
  EXPECT_EQ(sealed({0x00, 0xFF}),
            (Bytes{static_cast<unsigned char>(0xFF + s), 0x00}));
}

TEST(Scrambler, StepScramblesAndAddendsRepeatEvery256Positions) {
  EXPECT_NE(kScrambleStep, 0);
  // An odd step shares no factor with 256, so i * step takes all 256 values before it repeats; an
  // even step would cycle sooner.
  EXPECT_EQ(kScrambleStep % 2, 1);
  // A region of zeros shows the addends, last position first.
  const std::size_t n = 600;
  const Bytes out = sealed(Bytes(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(out[n - 1 - i], static_cast<unsigned char>(i * kScrambleStep))
        << i;
  }
  EXPECT_EQ(out[n - 1 - 256], 0);
  EXPECT_EQ(out[n - 1 - 512], 0);
  EXPECT_NE(out[n - 1 - 257], out[n - 1 - 258]);
}

TEST(Scrambler, EachTransformUndoesTheOther) {
  for (std::size_t n : {1u, 2u, 3u, 255u, 256u, 257u, 304u, 4096u, 65518u}) {
    const Bytes data = pattern(n, static_cast<unsigned>(n));
    EXPECT_EQ(unsealed(sealed(data)), data) << n;
    EXPECT_EQ(sealed(unsealed(data)), data) << n;
    if (n > 1) {
      EXPECT_NE(sealed(data), data) << n;
    }
    // The first byte of the region moves unchanged to its last position.
    EXPECT_EQ(sealed(data).back(), data.front()) << n;
  }
}

TEST(Scrambler, BlockWiseTransformsMatchTheByteRule) {
  // Every length around the block size, and lengths whose blocks leave
  // tails of every size, at a buffer offset that is not aligned.
  for (std::size_t n = 1; n <= 300; ++n) {
    const Bytes data = pattern(n + 1, static_cast<unsigned>(n));
    const unsigned char* input = data.data() + 1;
    const auto length = static_cast<std::int32_t>(n);
    // Both outputs start as zeros and their byte 0 lies before the region, so comparing whole
    // vectors also shows a transform that writes one byte too early.
    Bytes fast(n + 1), plain(n + 1);
    seal_region(input, fast.data() + 1, length);
    seal_region_bytewise(input, plain.data() + 1, length);
    EXPECT_EQ(fast, plain) << n;
    unseal_region(input, fast.data() + 1, length);
    unseal_region_bytewise(input, plain.data() + 1, length);
    EXPECT_EQ(fast, plain) << n;
  }
  // 65518 is the region of the longest header a 16-bit length can give: 65535 less 16 leading
  // bytes and the terminator.
  const Bytes big = pattern(65518, 3);
  Bytes fast(big.size()), plain(big.size());
  seal_region(big.data(), fast.data(), 65518);
  seal_region_bytewise(big.data(), plain.data(), 65518);
  EXPECT_EQ(fast, plain);
}

TEST(Scrambler, VersionByteWrapsBothWays) {
  EXPECT_EQ(sealed_version(3), 4);
  EXPECT_EQ(unsealed_version(4), 3);
  EXPECT_EQ(sealed_version(255), 0);
  EXPECT_EQ(unsealed_version(0), 255);
}

TEST(RegionBuffers, ZeroOrNegativeLengthCannotBeHad) {
  RegionBuffers buffers{};
  EXPECT_FALSE(acquire_region_buffers(0, &buffers));
  EXPECT_EQ(buffers.input, nullptr);
  EXPECT_EQ(buffers.output, nullptr);
  EXPECT_FALSE(acquire_region_buffers(-17, &buffers));
  ASSERT_TRUE(acquire_region_buffers(65518, &buffers));
  EXPECT_NE(buffers.input, nullptr);
  EXPECT_NE(buffers.output, buffers.input);
  buffers.input[65517] = 1;
  buffers.output[65517] = 2;
  release_region_buffers(&buffers);
  EXPECT_EQ(buffers.input, nullptr);
}

}  // namespace
