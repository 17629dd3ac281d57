#pragma once

// The block primitives: every vector instruction of the conversion and of
// the program's reading is here.
// Each primitive is stated once, with its contract, and has two bodies of the
// same name side by side: one in `portable` (plain C++, eight bytes to a
// 64-bit word where that pays), one in `sse2`. The stages call them through
// `block`, the set this build uses: `sse2` where the compiler targets it,
// unless PTI_PORTABLE is defined. tests/block_test.cpp checks every set
// against a byte loop, with only the bytes the contract names readable and
// writable.
//
// A port to another instruction set touches:
// - this file: a namespace with the same functions, each body beside the
//   other two of its primitive, and the selection of `block` at the end;
// - the list of body sets in tests/block_test.cpp, so that every test of a
//   primitive runs on the new set too;
// - a CMake option, a preset and a CI leg in .ci/run that build and test
//   the new set, as PTI_PORTABLE and the `portable` preset do.

#include "record.hpp"

#include <postfix_to_infix.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pti::detail {
namespace {

// Eight bytes in a 64-bit word: 1 in each byte, and each byte's top bit.
constexpr std::uint64_t eachByte = 0x0101010101010101;
constexpr std::uint64_t topOfEachByte = 0x8080808080808080;

// Five-bit values, sixteen to ten bytes: the first eight in the low 40 bits
// of `low`, the next eight in `high`, stored as 16 bytes (the last 6 are 0).
inline void storePacked(std::uint64_t low, std::uint64_t high, unsigned char* out) noexcept
{
    const std::uint64_t words[2] = {low | high << 40, high >> 24};
    if constexpr (std::endian::native == std::endian::little) {
        // Two stores: the byte loop below takes some 20 instructions more per
        // sixteen entries spilled.
        std::memcpy(out, words, 16);
    } else {
        for (unsigned i = 0; i < 16; ++i)
            out[i] = static_cast<unsigned char>(words[i / 8] >> 8 * (i % 8));
    }
}

inline void loadPacked(const unsigned char* in, std::uint64_t& low, std::uint64_t& high) noexcept
{
    low = 0;
    high = 0;
    for (unsigned i = 0; i < 5; ++i) {
        low |= std::uint64_t{in[i]} << 8 * i;
        high |= std::uint64_t{in[5 + i]} << 8 * i;
    }
}

// `size` bytes of `text` from position `first` on, any `first`, to `out`; the
// bytes outside the text become 0, an operand.
inline void copyPadded(std::string_view text, std::ptrdiff_t first, std::size_t size, char* out) noexcept
{
    std::memset(out, 0, size);
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    const std::ptrdiff_t from = std::max<std::ptrdiff_t>(first, 0);
    const std::ptrdiff_t to = std::min(first + static_cast<std::ptrdiff_t>(size), n);
    if (from < to)
        std::memcpy(out + (from - first), text.data() + from, static_cast<std::size_t>(to - from));
}

// The helpers of the SSE2 bodies below.
#if defined(__SSE2__)
namespace sse2 {

// 0xFF in each byte of `v` that is an operator, 0 elsewhere: isOperator's
// test, 16 bytes at a time.
inline __m128i operatorMask(__m128i v) noexcept
{
    const __m128i times = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))), _mm_set1_epi8('*'));
    const __m128i slash = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('/'));
    return _mm_or_si128(times, slash);
}

inline __m128i load16(const void* at) noexcept
{
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

inline void store16(void* at, __m128i v) noexcept
{
    _mm_storeu_si128(static_cast<__m128i*>(at), v);
}

// The operators of 64 bytes, four vectors of 16, per byte lane: 0 to 4.
inline __m128i operatorsPerLane(__m128i v0, __m128i v1, __m128i v2, __m128i v3) noexcept
{
    const __m128i masks = _mm_add_epi8(_mm_add_epi8(operatorMask(v0), operatorMask(v1)),
                                       _mm_add_epi8(operatorMask(v2), operatorMask(v3)));
    return _mm_sub_epi8(_mm_setzero_si128(), masks);
}

// The sum of the 16 byte lanes of `counts`.
inline std::size_t sumOfByteLanes(__m128i counts) noexcept
{
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

} // namespace sse2
#endif

// operatorFlags(at): of the eight bytes at `at`, bit 8i + 7 set when byte i is
// an operator, the other bits 0.
namespace portable {
inline std::uint64_t operatorFlags(const char* at) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        // The operators are the bytes 42 to 47 but 44 and 46; bytes from
        // 0x80 up are never operators.
        std::uint64_t x;
        std::memcpy(&x, at, 8);
        const std::uint64_t low = x & ~topOfEachByte;
        const std::uint64_t from42to47 = (low + 86 * eachByte) & ~(low + 80 * eachByte) & ~x;
        const std::uint64_t is44or46 = ~x << 7 & x << 5; // bit 0 clear, bit 2 set
        return from42to47 & ~is44or46 & topOfEachByte;
    } else {
        std::uint64_t flags = 0;
        for (unsigned i = 0; i < 8; ++i)
            flags |= std::uint64_t{isOperator(at[i])} << (8 * i + 7);
        return flags;
    }
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
using portable::operatorFlags;
} // namespace sse2
#endif

// countOperators(at, size): the number of operators in [at, at + size).
namespace portable {
inline std::size_t countOperators(const char* at, std::size_t size) noexcept
{
    std::size_t count = 0;
    for (; size >= 8; at += 8, size -= 8)
        count += static_cast<std::size_t>(std::popcount(operatorFlags(at)));
    for (; size > 0; --size)
        count += isOperator(*at++);
    return count;
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
inline std::size_t countOperators(const char* at, std::size_t size) noexcept
{
    const char* const end = at + size;
    std::size_t count = 0;
    // 64 bytes a step, which adds at most 4 to a byte lane of the counts:
    // 63 steps keep a lane at 252 at most; then the lanes are summed.
    while (end - at >= 64) {
        __m128i counts = _mm_setzero_si128();
        const auto steps = std::min<std::size_t>(static_cast<std::size_t>(end - at) / 64, 63);
        for (std::size_t i = 0; i < steps; ++i, at += 64)
            counts =
                _mm_add_epi8(counts, operatorsPerLane(load16(at), load16(at + 16), load16(at + 32), load16(at + 48)));
        count += sumOfByteLanes(counts);
    }
    // Then 16 bytes a step, three at most, and the last bytes one by one.
    __m128i counts = _mm_setzero_si128();
    for (; end - at >= 16; at += 16)
        counts = _mm_sub_epi8(counts, operatorMask(load16(at)));
    count += sumOfByteLanes(counts);
    for (; at != end; ++at)
        count += isOperator(*at);
    return count;
}
} // namespace sse2
#endif

// operandBitsBackward(at): of the 64 bytes at `at`, bit i set when byte
// 63 - i is an operand: the last byte in bit 0, for reading backward.
namespace portable {
inline Word operandBitsBackward(const char* at) noexcept
{
    Word operands = 0;
    for (unsigned i = 0; i < 64; ++i)
        operands |= Word{!isOperator(at[i])} << (63 - i);
    return operands;
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
inline Word operandBitsBackward(const char* at) noexcept
{
    Word operators = 0;
    for (unsigned q = 0; q < 4; ++q) {
        // The bytes in reverse order, for the operator bits.
        __m128i r = _mm_shuffle_epi32(load16(at + 16 * q), 0x1B);
        r = _mm_shufflehi_epi16(_mm_shufflelo_epi16(r, 0xB1), 0xB1);
        r = _mm_or_si128(_mm_slli_epi16(r, 8), _mm_srli_epi16(r, 8));
        operators |= Word{static_cast<unsigned>(_mm_movemask_epi8(operatorMask(r)))} << (48 - 16 * q);
    }
    return ~operators;
}
} // namespace sse2
#endif

// runEntries(at, entries): per byte of the 16 at `at`, its operator code
// (of whatever byte it is), plus a count of 1 when the byte before it is an
// operator; to `entries`. Reads at[-1] to at[15].
namespace portable {
inline void runEntries(const char* at, unsigned char* entries) noexcept
{
    for (int i = 0; i < 16; ++i)
        entries[i] = static_cast<unsigned char>(operatorCode(at[i]) + countStep * unsigned{isOperator(at[i - 1])});
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
inline void runEntries(const char* at, unsigned char* entries) noexcept
{
    const __m128i v = load16(at);
    const __m128i s = _mm_srli_epi16(v, 1); // a 16-bit shift moves each byte's bits 1 and 2 down
    const __m128i codes =
        _mm_or_si128(_mm_and_si128(_mm_xor_si128(v, s), _mm_set1_epi8(1)), _mm_and_si128(s, _mm_set1_epi8(2)));
    const __m128i counts = _mm_and_si128(operatorMask(load16(at - 1)), _mm_set1_epi8(countStep));
    store16(entries, _mm_or_si128(codes, counts));
}
} // namespace sse2
#endif

// packEntries(entries, out): the 16 entries at `entries`, each below 32, five
// bits each in the 10 bytes at `out`, the first lowest; stores 16 bytes.
namespace portable {
inline void packEntries(const unsigned char* entries, unsigned char* out) noexcept
{
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (unsigned i = 0; i < 8; ++i) {
        low |= std::uint64_t{entries[i]} << fieldBits * i;
        high |= std::uint64_t{entries[8 + i]} << fieldBits * i;
    }
    storePacked(low, high, out);
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
inline void packEntries(const unsigned char* entries, unsigned char* out) noexcept
{
    // Pairs in 10 bits of each 16, fours in 20 of each 32, eights in 40 of each 64.
    const __m128i v = load16(entries);
    const __m128i pairs = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x00FF)),
                                       _mm_and_si128(_mm_srli_epi16(v, 3), _mm_set1_epi16(0x03E0)));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x04000001));
    const __m128i eights =
        _mm_or_si128(_mm_and_si128(fours, _mm_set1_epi64x(0xFFFFF)), _mm_slli_epi64(_mm_srli_epi64(fours, 32), 20));
    storePacked(static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights)),
                static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(eights, eights))), out);
}
} // namespace sse2
#endif

// unpackEntries(in, entries): the 16 entries that packEntries packed at `in`,
// from the 10 bytes there, to `entries`.
namespace portable {
inline void unpackEntries(const unsigned char* in, unsigned char* entries) noexcept
{
    std::uint64_t low;
    std::uint64_t high;
    loadPacked(in, low, high);
    for (unsigned i = 0; i < 8; ++i) {
        entries[i] = static_cast<unsigned char>(low >> fieldBits * i & fieldMask);
        entries[8 + i] = static_cast<unsigned char>(high >> fieldBits * i & fieldMask);
    }
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
inline void unpackEntries(const unsigned char* in, unsigned char* entries) noexcept
{
    std::uint64_t low;
    std::uint64_t high;
    loadPacked(in, low, high);
    const __m128i eights = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    const __m128i fours =
        _mm_or_si128(_mm_and_si128(eights, _mm_set1_epi64x(0xFFFFF)),
                     _mm_slli_epi64(_mm_and_si128(_mm_srli_epi64(eights, 20), _mm_set1_epi64x(0xFFFFF)), 32));
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(fours, _mm_set1_epi32(0x3FF)),
                     _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(fours, 10), _mm_set1_epi32(0x3FF)), 16));
    store16(entries, _mm_or_si128(_mm_and_si128(pairs, _mm_set1_epi16(0x1F)),
                                  _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(pairs, 5), _mm_set1_epi16(0x1F)), 8)));
}
} // namespace sse2
#endif

// anyAtLeast<count>(bytes, least): true when one of the `count` bytes at
// `bytes` (a multiple of 16) is `least` or more; `least` is at least 1.
namespace portable {
template <unsigned count>
bool anyAtLeast(const unsigned char* bytes, unsigned char least) noexcept
{
    return std::any_of(bytes, bytes + count, [least](unsigned char byte) { return byte >= least; });
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
template <unsigned count>
bool anyAtLeast(const unsigned char* bytes, unsigned char least) noexcept
{
    __m128i over = _mm_setzero_si128();
    for (unsigned q = 0; q < count / 16; ++q)
        over = _mm_or_si128(over, _mm_subs_epu8(load16(bytes + 16 * q), _mm_set1_epi8(static_cast<char>(least - 1))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) != 0xFFFF;
}
} // namespace sse2
#endif

// fill16(out, c): 16 times `c` at `out`.
namespace portable {
inline void fill16(char* out, char c) noexcept
{
    std::memset(out, c, 16);
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
inline void fill16(char* out, char c) noexcept
{
    store16(out, _mm_set1_epi8(c));
}
} // namespace sse2
#endif

// closeOperators(at, out): the 80 bytes at `at` to `out`, each operator
// turned into ")". Returns the operands of the first 64: bit i set when byte i
// is one.
namespace portable {
inline Word closeOperators(const char* at, char* out) noexcept
{
    Word operands = 0;
    for (unsigned i = 0; i < 80; ++i) {
        out[i] = isOperator(at[i]) ? ')' : at[i];
        if (i < 64)
            operands |= Word{!isOperator(at[i])} << i;
    }
    return operands;
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
inline Word closeOperators(const char* at, char* out) noexcept
{
    Word operators = 0;
    for (unsigned q = 0; q < 5; ++q) {
        const __m128i v = load16(at + 16 * q);
        const __m128i operators16 = operatorMask(v);
        store16(out + 16 * q,
                _mm_or_si128(_mm_andnot_si128(operators16, v), _mm_and_si128(operators16, _mm_set1_epi8(')'))));
        if (q < 4)
            operators |= Word{static_cast<unsigned>(_mm_movemask_epi8(operators16))} << (16 * q);
    }
    return ~operators;
}
} // namespace sse2
#endif

// isSpace(c): true for the bytes that end a word: a blank, tab, line feed,
// vertical tab, form feed or carriage return.
constexpr bool isSpace(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// findSpace(first, last): the first byte of [first, last) for which isSpace
// holds, or `last`. Reads [first, last) only.
namespace portable {
inline const char* findSpace(const char* first, const char* last) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        for (; last - first >= 8; first += 8) {
            std::uint64_t x;
            std::memcpy(&x, first, 8);
            // Per byte, 0x80 for a blank (x ^ 0x20 is 0) or a byte in 9-13
            // (x - 9 is below 5); bytes from 0x80 up are never whitespace.
            const std::uint64_t low = x & ~topOfEachByte;
            const std::uint64_t blank = low ^ (0x20 * eachByte);
            const std::uint64_t isBlank = ~((blank | topOfEachByte) - eachByte) & topOfEachByte & ~x;
            const std::uint64_t from9 = (low | topOfEachByte) - 9 * eachByte;       // 0x80 kept where low >= 9
            const std::uint64_t below14 = ~((low | topOfEachByte) - 14 * eachByte); // 0x80 where low < 14
            if (const std::uint64_t found = (isBlank | (from9 & below14 & topOfEachByte)) & ~x)
                return first + std::countr_zero(found) / 8;
        }
    }
    return std::find_if(first, last, isSpace);
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
// 0xFF in each byte of `v` for which isSpace holds, 0 elsewhere: a blank,
// or a byte in 9-13, the bytes that 0x7F - 13 + byte takes to 0x7B-0x7F as
// signed bytes, above 0x7A.
inline __m128i spaceMask(__m128i v) noexcept
{
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                        _mm_cmpgt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x7F - 13)), _mm_set1_epi8(0x7F - 5)));
}

inline const char* findSpace(const char* first, const char* last) noexcept
{
    for (; last - first >= 16; first += 16) {
        if (const int found = _mm_movemask_epi8(spaceMask(load16(first))))
            return first + std::countr_zero(static_cast<unsigned>(found));
    }
    return std::find_if(first, last, isSpace);
}
} // namespace sse2
#endif

// scanWord(first, last, operators): findSpace(first, last), with the
// operators before what it finds added to `operators`: the scan that finds
// a word's end and counts its operators, which the SSE2 body does in one
// read of its bytes.
namespace portable {
inline const char* scanWord(const char* first, const char* last, std::size_t& operators) noexcept
{
    const char* const stop = findSpace(first, last);
    operators += countOperators(first, static_cast<std::size_t>(stop - first));
    return stop;
}
} // namespace portable

#if defined(__SSE2__)
namespace sse2 {
inline const char* scanWord(const char* first, const char* last, std::size_t& operators) noexcept
{
    std::size_t count = 0;
    bool found = false;
    // 64 bytes a step while none of them is a space. A step adds at most 4
    // to a byte lane of the counts (one per 16 bytes), so 63 steps keep a
    // lane at 252 at most; then the lanes are summed.
    while (!found && last - first >= 64) {
        __m128i counts = _mm_setzero_si128();
        const auto blocks = std::min<std::size_t>(static_cast<std::size_t>(last - first) / 64, 63);
        for (std::size_t i = 0; i < blocks; ++i, first += 64) {
            const __m128i v0 = load16(first);
            const __m128i v1 = load16(first + 16);
            const __m128i v2 = load16(first + 32);
            const __m128i v3 = load16(first + 48);
            const __m128i spaces =
                _mm_or_si128(_mm_or_si128(spaceMask(v0), spaceMask(v1)), _mm_or_si128(spaceMask(v2), spaceMask(v3)));
            if (_mm_movemask_epi8(spaces) != 0) {
                found = true;
                break;
            }
            counts = _mm_add_epi8(counts, operatorsPerLane(v0, v1, v2, v3));
        }
        count += sumOfByteLanes(counts);
    }
    // The 64 bytes with the space, or the last bytes.
    const char* const stop = findSpace(first, last);
    operators += count + countOperators(first, static_cast<std::size_t>(stop - first));
    return stop;
}
} // namespace sse2
#endif

#if defined(__SSE2__) && !defined(PTI_PORTABLE)
namespace block = sse2;
#else
namespace block = portable;
#endif

} // namespace
} // namespace pti::detail
