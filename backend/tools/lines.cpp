/*
 * Counts or skips line ends in a block of bytes, 64 at a time where the CPU has AVX2 and byte by
 * byte for what remains. Both ways count a "\r\n" once, at its "\r", and hand prev_cr on, so a
 * text may be split anywhere between calls without changing the total.
 */
#include "backend/tools/lines.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DROVALE_X86 1
#endif

namespace drovale::tools::lines {

namespace {

// The scalar rule, one byte at a time.
inline bool scalar_step(unsigned char b, bool& prev_cr) {
  if (b == '\n') {
    bool end = !prev_cr;
    prev_cr = false;
    return end;
  }
  prev_cr = b == '\r';
  return prev_cr;
}

// Bit i stands for byte i of a 64-byte block: n marks "\n", r marks "\r".
struct Masks {
  std::uint64_t n, r;
};

#ifdef DROVALE_X86
__attribute__((target("avx2"))) inline Masks masks64_avx2(const char* p) {
  const __m256i nl = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  // The mask comes back as a signed int; without the 32-bit cast, a match at byte 31 would
  // sign-extend over the upper half.
  std::uint64_t n = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, nl))) |
                    (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, nl)))) << 32);
  std::uint64_t r = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, cr))) |
                    (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, cr)))) << 32);
  return {n, r};
}

__attribute__((target("avx2,popcnt"))) std::uint64_t count_blocks_avx2(const char* p, std::size_t blocks, bool& prev_cr) {
  std::uint64_t count = 0;
  std::uint64_t carry = prev_cr ? 1 : 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    Masks m = masks64_avx2(p + i * 64);
    // Shifting r puts each "\r" on the byte after it, and carry brings in the previous block's
    // last byte. For "a\r\nb", r is 0b0010 and n is 0b0100, so one pair is found and the count is
    // 1 + 1 - 1 = 1.
    std::uint64_t pairs = ((m.r << 1) | carry) & m.n;
    count += static_cast<std::uint64_t>(__builtin_popcountll(m.n) + __builtin_popcountll(m.r) - __builtin_popcountll(pairs));
    carry = m.r >> 63;
  }
  prev_cr = carry != 0;
  return count;
}

__attribute__((target("avx2,popcnt"))) const char* skip_blocks_avx2(const char* p, std::size_t blocks, std::uint64_t& need,
                                                                    bool& prev_cr) {
  std::uint64_t carry = prev_cr ? 1 : 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    Masks m = masks64_avx2(p + i * 64);
    std::uint64_t pairs = ((m.r << 1) | carry) & m.n;
    std::uint64_t c =
        static_cast<std::uint64_t>(__builtin_popcountll(m.n) + __builtin_popcountll(m.r) - __builtin_popcountll(pairs));
    if (c >= need) {  // the wanted end lies in this block: finish it byte by byte
      // Both carry and need still describe the state before this block, so the caller can rescan
      // it from its first byte.
      prev_cr = carry != 0;
      return p + i * 64;
    }
    need -= c;
    carry = m.r >> 63;
  }
  prev_cr = carry != 0;
  return p + blocks * 64;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
}
#endif

}  // namespace

std::uint64_t count_ends(const char* p, std::size_t n, bool& prev_cr) {
  std::uint64_t count = 0;
  std::size_t i = 0;
#ifdef DROVALE_X86
  if (have_avx2() && n >= 64) {
    count += count_blocks_avx2(p, n / 64, prev_cr);
    i = n / 64 * 64;
  }
#endif
  // Without "\r" in sight the count is the number of "\n" (memchr is vectorised by libc).
  if (!prev_cr && !std::memchr(p + i, '\r', n - i)) {
    // A pending prev_cr rules this path out, since a leading "\n" would be counted twice.
    const char* q = p + i;
    const char* end = p + n;
    while ((q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q))))) {
      ++count;
      ++q;
    }
    return count;
  }
  for (; i < n; ++i) count += scalar_step(static_cast<unsigned char>(p[i]), prev_cr);
  return count;
}

const char* skip_ends(const char* p, std::size_t n, std::uint64_t& need, bool& prev_cr) {
  const char* q = p;
  const char* end = p + n;
#ifdef DROVALE_X86
  if (have_avx2() && n >= 64) q = skip_blocks_avx2(p, n / 64, need, prev_cr);
#endif
  for (; q < end; ++q) {
    // The "\r" completes the end, so with need 1 "a\r\nb" returns the position of "\n" with
    // prev_cr set; the next call must get that flag to pass over it uncounted.
    if (scalar_step(static_cast<unsigned char>(*q), prev_cr) && --need == 0) return q + 1;
  }
  return end;
}

}  // namespace drovale::tools::lines
