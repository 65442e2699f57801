#include "header/crc32.h"

#include <array>

// The carry-less method exists in builds for x86 by GCC or clang: its
// functions are compiled for PCLMULQDQ and SSE4.1 alone (a target
// attribute), so the rest of the build keeps its baseline instruction set,
// and run only where the processor says it has both. This is the one place
// that knows the compiler's way to say so.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define DBFSEAL_CRC_CARRYLESS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// zlib's polynomial, reflected (x^0 in the top bit), x^32 left implied.
constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// ---------------------------------------------------------------------------
// The table method: eight bytes at a time. Tables[k][n] is the register
// after byte n and then k zero bytes, from a register of 0; eight lookups,
// one for each byte of a block, carry the register over the whole block.

constexpr std::size_t kSlices = 8;
using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

constexpr Tables make_tables() {
  Tables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? kPolynomial ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (std::size_t n = 0; n < 256; ++n) {
      const std::uint32_t c = tables[k - 1][n];
      tables[k][n] = (c >> 8) ^ tables[0][c & 0xFF];
    }
  }
  return tables;
}
constexpr Tables kTables = make_tables();

// Four bytes as a little-endian number, at any alignment (compilers make
// this one load where the processor allows it).
std::uint32_t load_le32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) |
         static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 |
         static_cast<std::uint32_t>(at[3]) << 24;
}

// Carries the register (not inverted) over `count` bytes.
std::uint32_t table_register(std::uint32_t reg, const unsigned char* bytes,
                             std::size_t count) {
  for (; count >= kSlices; bytes += kSlices, count -= kSlices) {
    const std::uint32_t low = reg ^ load_le32(bytes);
    const std::uint32_t high = load_le32(bytes + 4);
    reg = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
          kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^
          kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
  }
  for (; count > 0; ++bytes, --count) {
    reg = kTables[0][(reg ^ *bytes) & 0xFF] ^ (reg >> 8);
  }
  return reg;
}

#ifdef DBFSEAL_CRC_CARRYLESS

// ---------------------------------------------------------------------------
// The carry-less method: the input as 128-bit blocks, four kept at once.
// Multiplying a block by x^n mod P carries it n bits further along the
// message with the same remainder, so each block is folded onto the one
// 512 bits ahead, the four are folded into one at the end, and that one is
// reduced to 32 bits (Barrett's reduction). Each constant is derived here
// from the polynomial, never written out.

// The low `bits` bits of `value` end for end.
constexpr std::uint64_t reflected(std::uint64_t value, int bits) {
  std::uint64_t out = 0;
  for (int i = 0; i < bits; ++i) out |= ((value >> i) & 1) << (bits - 1 - i);
  return out;
}

// The polynomial in the ordinary order, x^32 included.
constexpr std::uint64_t kPolynomialFull =
    reflected(kPolynomial, 32) | std::uint64_t{1} << 32;

// x^n mod P, in the ordinary order.
constexpr std::uint64_t power_of_x_mod(int n) {
  std::uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32 != 0) r ^= kPolynomialFull;
  }
  return r;
}

// x^n mod P as the multiplications of reflected 64-bit lanes take it:
// reflected over 33 bits.
constexpr std::uint64_t fold_constant(int n) {
  return reflected(power_of_x_mod(n), 33);
}

// The quotient of x^64 by P, reflected over 33 bits, for the reduction.
constexpr std::uint64_t barrett_quotient() {
  std::uint64_t remainder = 0;
  std::uint64_t quotient = 0;
  for (int i = 64; i >= 0; --i) {
    remainder = remainder << 1 | (i == 64 ? 1 : 0);
    if (remainder >> 32 != 0) {
      remainder ^= kPolynomialFull;
      quotient |= std::uint64_t{1} << i;
    }
  }
  return reflected(quotient, 33);
}

constexpr int kBlockBits = 128;
constexpr std::size_t kBlockBytes = 16;
constexpr std::size_t kFourBlocks = 4 * kBlockBytes;

// The constants of the method, made at compile time, as the two 64-bit
// lanes of a vector. A fold over d bits takes x^(d+32) in its low lane and
// x^(d-32) in its high one.
struct Lanes {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};
constexpr Lanes kFoldFourBlocks = {fold_constant(4 * kBlockBits + 32),
                                   fold_constant(4 * kBlockBits - 32)};
constexpr Lanes kFoldOneBlock = {fold_constant(kBlockBits + 32),
                                 fold_constant(kBlockBits - 32)};
constexpr Lanes kFoldTo32 = {fold_constant(64), 0};
// The polynomial and the quotient, both reflected over 33 bits.
constexpr Lanes kBarrett = {reflected(kPolynomialFull, 33), barrett_quotient()};

#define DBFSEAL_CARRYLESS_TARGET __attribute__((target("pclmul,sse4.1")))
// A 32-bit Windows caller may leave the stack aligned to 4 bytes only; the
// entry realigns it for the 16-byte values it may keep there.
#if defined(__i386__)
#define DBFSEAL_CARRYLESS_ENTRY \
  DBFSEAL_CARRYLESS_TARGET __attribute__((force_align_arg_pointer))
#else
#define DBFSEAL_CARRYLESS_ENTRY DBFSEAL_CARRYLESS_TARGET
#endif

DBFSEAL_CARRYLESS_TARGET __m128i vector_of(Lanes lanes) {
  return _mm_set_epi64x(static_cast<long long>(lanes.high),
                        static_cast<long long>(lanes.low));
}

DBFSEAL_CARRYLESS_TARGET __m128i load_block(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// `block` carried over the distance of `constants`, added to `next`.
DBFSEAL_CARRYLESS_TARGET __m128i fold(__m128i block, __m128i constants,
                                      __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00),
                    _mm_clmulepi64_si128(block, constants, 0x11)),
      next);
}

// The register of a 128-bit remainder block: to 64 bits, to 32, then
// Barrett's reduction.
DBFSEAL_CARRYLESS_TARGET std::uint32_t reduce(__m128i block) {
  const __m128i one_block = vector_of(kFoldOneBlock);
  const __m128i to32 = vector_of(kFoldTo32);
  const __m128i barrett = vector_of(kBarrett);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  block = _mm_xor_si128(_mm_clmulepi64_si128(block, one_block, 0x10),
                        _mm_srli_si128(block, 8));
  block = _mm_xor_si128(
      _mm_clmulepi64_si128(_mm_and_si128(block, low32), to32, 0x00),
      _mm_srli_si128(block, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(block, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(
      _mm_extract_epi32(_mm_xor_si128(block, t), 1));
}

// Carries the register (not inverted) over `count` bytes, a multiple of 16
// and at least 64.
DBFSEAL_CARRYLESS_ENTRY std::uint32_t carryless_register(
    std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
  const __m128i four_blocks = vector_of(kFoldFourBlocks);
  const __m128i one_block = vector_of(kFoldOneBlock);
  __m128i b0 = _mm_xor_si128(load_block(bytes),
                             _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i b1 = load_block(bytes + kBlockBytes);
  __m128i b2 = load_block(bytes + 2 * kBlockBytes);
  __m128i b3 = load_block(bytes + 3 * kBlockBytes);
  bytes += kFourBlocks;
  count -= kFourBlocks;
  for (; count >= kFourBlocks; bytes += kFourBlocks, count -= kFourBlocks) {
    b0 = fold(b0, four_blocks, load_block(bytes));
    b1 = fold(b1, four_blocks, load_block(bytes + kBlockBytes));
    b2 = fold(b2, four_blocks, load_block(bytes + 2 * kBlockBytes));
    b3 = fold(b3, four_blocks, load_block(bytes + 3 * kBlockBytes));
  }
  b0 = fold(fold(fold(b0, one_block, b1), one_block, b2), one_block, b3);
  for (; count >= kBlockBytes; bytes += kBlockBytes, count -= kBlockBytes) {
    b0 = fold(b0, one_block, load_block(bytes));
  }
  return reduce(b0);
}

// Leaf 1 of CPUID: ECX bit 1 is PCLMULQDQ, bit 19 SSE4.1.
bool cpuid_offers_carryless() {
  constexpr unsigned kPclmulqdq = 1u << 1;
  constexpr unsigned kSse41 = 1u << 19;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & kPclmulqdq) != 0 && (ecx & kSse41) != 0;
}

#else  // no carry-less method in this build

bool cpuid_offers_carryless() { return false; }

#endif

// Asked once: CPUID is slow under some hypervisors, which trap it.
bool processor_offers_carryless() {
  static const bool offered = cpuid_offers_carryless();
  return offered;
}

}  // namespace

std::uint32_t crc32_update_with(CrcMethod method, std::uint32_t crc,
                                const unsigned char* bytes, std::size_t count) {
  std::uint32_t reg = ~crc;
#ifdef DBFSEAL_CRC_CARRYLESS
  if (method == CrcMethod::CarrylessMultiply && count >= kFourBlocks &&
      processor_offers_carryless()) {
    const std::size_t blocks = count - count % kBlockBytes;
    reg = carryless_register(reg, bytes, blocks);
    bytes += blocks;
    count -= blocks;
  }
#else
  static_cast<void>(method);
#endif
  return ~table_register(reg, bytes, count);
}

CrcMethod crc32_method_for(bool carryless_offered) {
#ifdef DBFSEAL_CRC_CARRYLESS
  if (carryless_offered) return CrcMethod::CarrylessMultiply;
#else
  static_cast<void>(carryless_offered);
#endif
  return CrcMethod::Table;
}

CrcMethod crc32_best_method() {
  return crc32_method_for(processor_offers_carryless());
}

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes,
                           std::size_t count) {
  static const CrcMethod method = crc32_best_method();
  return crc32_update_with(method, crc, bytes, count);
}
