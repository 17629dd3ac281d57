#pragma once

// Bit arrays of 64-bit words, bit i of the array being bit i % 64 of word
// i / 64, and the unary stack kept in one.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace pti::detail {
namespace {

using Word = std::uint64_t;

// Words for an array of `bits` bits, with room for a 64-bit window that
// starts up to 64 bits past its end.
constexpr std::size_t wordsForBits(std::size_t bits) noexcept
{
    return bits / 64 + 3;
}

// Bits [0, count) of a word, `count` at most 64.
constexpr Word lowBits(std::size_t count) noexcept
{
    return count == 64 ? ~Word{0} : (Word{1} << count) - 1;
}

// The number of trailing 0 bits of `x`, which is not 0: no test for 0 on the
// hot paths.
inline std::size_t trailingZeros(Word x) noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    // The count in a 64-bit register as it comes: the builtin's int costs a
    // sign extension and a clearing of the register before each count, two
    // instructions per operand in the loops of both passes. Without BMI1 the
    // instruction runs as bsf, which gives the same count for a word that is
    // not 0.
    Word count;
    __asm__("tzcnt %1, %0" : "=r"(count) : "r"(x) : "cc");
    return static_cast<std::size_t>(count);
#elif defined(__GNUC__)
    // Through unsigned, so that widening the count is a zero extension.
    return static_cast<unsigned>(__builtin_ctzll(x));
#else
    return static_cast<unsigned>(std::countr_zero(x));
#endif
}

// Bits [first, first + 64) of `bits`, bit `first` lowest.
inline Word bitsFrom(const Word* bits, std::size_t first) noexcept
{
    const unsigned shift = first % 64;
    const Word* const at = bits + first / 64;
    return shift == 0 ? at[0] : at[0] >> shift | at[1] << (64 - shift);
}

// The number of 1 bits in a row going up from bit `first`; a 0 must follow.
inline std::size_t onesFrom(const Word* bits, std::size_t first) noexcept
{
    std::size_t count = 0;
    for (;;) {
        const auto ones = static_cast<std::size_t>(std::countr_one(bitsFrom(bits, first)));
        count += ones;
        if (ones < 64)
            return count;
        first += 64;
    }
}

// Bits [first, first + count) become 1 and the bit after them 0.
inline void setRun(Word* bits, std::size_t first, std::size_t count) noexcept
{
    while (count > 0) {
        const unsigned shift = first % 64;
        const std::size_t take = std::min<std::size_t>(64 - shift, count);
        bits[first / 64] |= lowBits(take) << shift;
        first += take;
        count -= take;
    }
    bits[first / 64] &= ~(Word{1} << first % 64);
}

// A stack of counts in unary in a bit array, growing down from `top`: each
// count n is n 1 bits and a 0 above them, n + 1 bits in all. The array
// needs room for a 64-bit window past the starting top.
struct UnaryStack {
    Word* bits;
    std::size_t top; // the lowest bit of the count pushed last

    // True when the bits below `top` hold a count of `count`.
    bool hasRoomFor(std::size_t count) const noexcept { return count < top; }

    void push(std::size_t count) noexcept
    {
        top -= count + 1;
        setRun(bits, top, count);
    }

    std::size_t pop() noexcept
    {
        const std::size_t count = onesFrom(bits, top);
        top += count + 1;
        return count;
    }
};

// A unary stack in `words` words of 0 bits, which holds up to 64 * (words - 2)
// bits of counts.
inline UnaryStack unaryStackIn(Word* bits, std::size_t words) noexcept
{
    return {bits, 64 * (words - 2)};
}

} // namespace
} // namespace pti::detail
