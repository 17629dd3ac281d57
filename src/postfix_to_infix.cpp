#include <postfix_to_infix.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pti {
namespace {

[[noreturn]] void throwShortOperator(char op, std::size_t position)
{
    throw std::invalid_argument("operator '" + std::string(1, op) + "' at position " + std::to_string(position) +
                                " has fewer than two operands");
}

// True when some operator in [first, last) meets fewer than two operands,
// given `depth` complete operands before `first`; adds the operators to
// `operators` and updates `depth`.
bool scanForShortOperator(const char* first, const char* last, std::size_t& depth, std::size_t& operators) noexcept
{
    bool isShort = false;
    for (; first != last; ++first) {
        const bool op = isOperator(*first);
        isShort |= op && depth < 2;
        depth = depth + 1 - 2 * static_cast<std::size_t>(op);
        operators += op;
    }
    return isShort;
}

// Operator flags of the eight bytes at `at`: bit 8i + 7 is set when byte i
// is an operator. Per byte: the bytes 42-47, less 44 and 46.
std::uint64_t operatorFlags(const char* at) noexcept
{
    constexpr std::uint64_t L = 0x0101010101010101;
    constexpr std::uint64_t H = 0x8080808080808080;
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t x;
        std::memcpy(&x, at, 8);
        const std::uint64_t low = x & ~H;
        const std::uint64_t from42to47 = (low + 86 * L) & ~(low + 80 * L) & ~x;
        const std::uint64_t is44or46 = ~x << 7 & x << 5; // bit 0 clear, bit 2 set
        return from42to47 & ~is44or46 & H;
    } else {
        std::uint64_t flags = 0;
        for (unsigned i = 0; i < 8; ++i)
            flags |= std::uint64_t{isOperator(at[i])} << (8 * i + 7);
        return flags;
    }
}

// Returns the number of operators in `text`, or throws for the first operator
// that finds fewer than two complete operands before it.
std::size_t countOperators(std::string_view text)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    std::size_t depth = 0; // complete operands so far; wraps below zero once something is short
    std::size_t operators = 0;
    bool isShort = false;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time. Multiplying the 0/1 bytes of operator flags
        // by L sums them into prefix counts, byte i counting the operators
        // among bytes 0..i; an operator at byte i is short when the depth
        // after it, depth + i + 1 - 2 * prefix[i], is below 1.
        constexpr std::uint64_t L = 0x0101010101010101;
        constexpr std::uint64_t H = 0x8080808080808080;
        constexpr std::uint64_t countdown = 0x0001020304050607; // byte i holds 7 - i
        for (; end - at >= 8; at += 8) {
            const std::uint64_t prefix = (operatorFlags(at) >> 7) * L;
            const std::uint64_t count = prefix >> 56;
            // 2 * prefix[i] + 7 - i is at most i + 9 <= 16, so from a depth
            // of 9 on nothing in the block can fall short; below 16 the
            // per-byte sums also stay clear of the 0x80 bits.
            if (depth < 16)
                isShort |= ((((2 * prefix + countdown) | H) - (depth + 8) * L) & H) != 0;
            depth += 8 - 2 * count;
            operators += count;
            if (isShort)
                break;
        }
    }
    if (!isShort)
        isShort = scanForShortOperator(at, end, depth, operators);
    if (!isShort)
        return operators;

    // A rare bad word: scanned again, simply, to report its first short operator.
    depth = 0;
    for (const char* c = begin; c != end; ++c) {
        if (!isOperator(*c))
            ++depth;
        else if (depth < 2)
            throwShortOperator(*c, static_cast<std::size_t>(c - begin) + 1);
        else
            --depth;
    }
    return operators; // not reached: the first scan found a short operator
}

#if defined(__SSE2__)
// 0xFF in each byte of `v` that is an operator, 0 elsewhere: the test of
// isOperator, 16 bytes at a time.
__m128i operatorBytes(__m128i v) noexcept
{
    const __m128i times = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))), _mm_set1_epi8('*'));
    const __m128i slash = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('/'));
    return _mm_or_si128(times, slash);
}
#endif

// The number of operators in `text`, found without checking them.
std::size_t countOperatorsQuickly(std::string_view text) noexcept
{
    const char* at = text.data();
    const char* const end = at + text.size();
    std::size_t count = 0;
#if defined(__SSE2__)
    while (end - at >= 16) {
        // Per byte, up to 255 operators, then summed.
        __m128i counts = _mm_setzero_si128();
        const auto blocks = std::min<std::size_t>(static_cast<std::size_t>(end - at) / 16, 255);
        for (std::size_t i = 0; i < blocks; ++i, at += 16) {
            counts = _mm_sub_epi8(counts, operatorBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; at != end; ++at)
        count += isOperator(*at);
    return count;
}

using Word = std::uint64_t;

// Words for an array of `bits` bits, with room for a 64-bit window that
// starts up to 64 bits past its end.
constexpr std::size_t wordsForBits(std::size_t bits) noexcept
{
    return bits / 64 + 3;
}

// Bits [first, first + 64) of `bits`, bit `first` lowest.
Word bitsFrom(const Word* bits, std::size_t first) noexcept
{
    const unsigned shift = first % 64;
    const Word* const at = bits + first / 64;
    return shift == 0 ? at[0] : at[0] >> shift | at[1] << (64 - shift);
}

// The number of consecutive 1 bits going up from bit `first`; a 0 must follow.
std::size_t onesFrom(const Word* bits, std::size_t first) noexcept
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

// Bits [0, count) of a word, `count` at most 64.
constexpr Word lowBits(std::size_t count) noexcept
{
    return count == 64 ? ~Word{0} : (Word{1} << count) - 1;
}

// Bits [first, first + count) become 1 and the bit after them 0.
void setRun(Word* bits, std::size_t first, std::size_t count) noexcept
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

// The number of trailing 0 bits of `x`, which is not 0: no test for 0 on the
// hot paths.
std::size_t trailingZeros(Word x) noexcept
{
#if defined(__GNUC__)
    // Through unsigned, so that widening the count is a zero extension.
    return static_cast<unsigned>(__builtin_ctzll(x));
#else
    return static_cast<unsigned>(std::countr_zero(x));
#endif
}

// Operators in two bits, cheap to get sixteen at a time: bit 0 is bit 0 xor
// bit 1 of the byte, bit 1 its bit 2. '+' 0, '*' 1, '/' 2, '-' 3.
constexpr char symbolOf[] = "+*/-";

#if !defined(__SSE2__)
unsigned operatorCode(char op) noexcept
{
    const auto c = static_cast<unsigned char>(op);
    return ((c ^ (c >> 1)) & 1) | ((c >> 1) & 2);
}
#endif

// Of 64 bytes at `at`: bit i set when byte 63 - i is an operand, the last
// byte in bit 0, for going backward.
Word operandsDown(const char* at) noexcept
{
#if defined(__SSE2__)
    Word operators = 0;
    for (unsigned q = 0; q < 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * q));
        // The bytes in reverse order, for the operator bits.
        __m128i r = _mm_shuffle_epi32(v, 0x1B);
        r = _mm_shufflehi_epi16(_mm_shufflelo_epi16(r, 0xB1), 0xB1);
        r = _mm_or_si128(_mm_slli_epi16(r, 8), _mm_srli_epi16(r, 8));
        operators |= Word{static_cast<unsigned>(_mm_movemask_epi8(operatorBytes(r)))} << (48 - 16 * q);
    }
    return ~operators;
#else
    Word operands = 0;
    for (unsigned i = 0; i < 64; ++i)
        operands |= Word{!isOperator(at[i])} << (63 - i);
    return operands;
#endif
}

// The record the backward pass leaves for the forward one.
//
// In the result the operands keep their order and each operator's ")" stands
// where the operator stood; what a writer going forward lacks at an operand is
// the operator symbol before it (every operand but the first has exactly one)
// and the number of "(" between that symbol and the operand. The backward pass
// finds both, and keeps them in five bits per operand, the symbol's code and
// the count of "(" up to 6 (7 for more, the rest going to `extra`), twelve to
// a word.
constexpr unsigned fieldsPerWord = 12;

// What the count of a level holds beyond its entry (see readBackward).
struct Big {
    std::size_t level;
    std::size_t count;
};

struct Record {
    Word* fields;           // operand j's five bits at bit 5 (j % 12) of word j / 12; bits 60 to 63 unused
    Word* extra;            // the counts of "(" from 7 up, less 7, in unary: that many 1 bits and a 0
    std::size_t extraFirst; // where `extra` starts, once written from the top down
    Big* big;               // room for the backward pass
    Word* ones;             // the same, zeroed
    std::size_t start = 0;  // the first operand of the result
    std::size_t startIndex = 0;
    std::size_t startOpening = 0; // its "("
};

// The backward pass keeps one entry per level of the word read so far.
//
// Read backward from the end, each operator raises the level by one and each
// operand lowers it by one; the level of the last byte is 1. An operand at
// level L, with the byte before it at level L - 1, is the first operand of the
// subexpressions that end at the bytes after it at level L (each of them an
// operator, which gives the operand a "("), up to the first byte at level
// L - 1, the operator whose right operand it begins (whose symbol goes before
// it). So the pass needs, per level L, the count of operators read at level
// L since the level was last below L, and the code of the operator read last
// at level L - 1: its entry, that count times 4 plus that code, a byte.
// Reading an operator at level M adds 4 to entry M and sets entry M + 1 to
// its code alone; an operand at level L takes entry L. The operand at level 1
// begins the last complete expression; what comes before it is left over.
//
// The entries lie in a window of memory, level M at origin - M, so that a run
// of operators after an operand sets the entries of consecutive levels: the
// bytes of the run, in text order, are those of levels from the operand's
// level down. The levels above the one at hand are not needed again before
// they are set anew, which lets one 16-byte store set up to 16 of them.
//
// An entry counts up to 63; past that it goes on from 32, bit 7 set, with 32
// more in `big`, a stack with an entry for each level that counted so much.
// Each count above 6 takes the slow way.
//
// A deep word takes the window's lowest levels out, 2048 at a time, packed in
// five bits per entry as in the fields (the counts above 6 going to `ones`),
// to the front of the record's fields. Where every operator meets its two
// operands, each level below the one at hand is left by an operand still to
// be read, whose field is still to be written, so that the packed entries
// stay below the words stored so far. A word short of operands breaks that:
// spillLevels checks that the entries fit, and unspillLevels that the fields
// stored since have not reached them, before it reads them back.
constexpr std::size_t windowSize = 4096;
constexpr std::size_t spillSize = 2048;

// Per byte of the 16 at `at`: its code, plus 4 when the byte before it is an
// operator. Reads at[-1] to at[15]. Set as the entries of consecutive levels
// from the top of a run of operators down, these are the code of each
// operator with the count 1 that reading it gives the level below it, and for
// the operator that follows the operand, the count 0.
void levelBytes(const char* at, unsigned char* bytes) noexcept
{
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
    const __m128i s = _mm_srli_epi16(v, 1); // a 16-bit shift moves each byte's bits 1 and 2 down
    const __m128i codes =
        _mm_or_si128(_mm_and_si128(_mm_xor_si128(v, s), _mm_set1_epi8(1)), _mm_and_si128(s, _mm_set1_epi8(2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes),
                     _mm_or_si128(codes, _mm_and_si128(operatorBytes(before), _mm_set1_epi8(4))));
#else
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(operatorCode(at[i]) | 4 * unsigned{isOperator(at[i - 1])});
#endif
}

// The same for the 16 bytes of `text` from position x, any x: the bytes
// outside the text count as operands.
void levelBytesAt(std::string_view text, std::ptrdiff_t x, unsigned char* bytes) noexcept
{
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    if (x >= 1 && x + 16 <= n) {
        levelBytes(text.data() + x, bytes);
        return;
    }
    char padded[17];
    for (std::ptrdiff_t i = 0; i < 17; ++i)
        padded[i] = x - 1 + i >= 0 && x - 1 + i < n ? text[static_cast<std::size_t>(x - 1 + i)] : 'a';
    levelBytes(padded + 1, bytes);
}

struct Levels {
    unsigned char* window;
    std::uintptr_t origin; // the level of the entry at `at` is origin - at
    Big* big;
    std::size_t bigs = 0;
    std::size_t spilled = 0; // the levels taken out, from 1 up
    Word* fields;
    Word* ones; // the counts above 6 of packed entries, less 7, in unary: a 0 and that many 1 bits
    std::size_t onesTop = 64;
    Word* extra;
    std::size_t extraFirst;
};

std::size_t levelOf(const unsigned char* at, const Levels& l) noexcept
{
    return l.origin - reinterpret_cast<std::uintptr_t>(at);
}

// Adds 32 to the count that `big` holds for the entry at `at`.
[[gnu::noinline]] void addBig(const unsigned char* at, Levels& l) noexcept
{
    const std::size_t level = levelOf(at, l);
    if (l.bigs > 0 && l.big[l.bigs - 1].level == level)
        l.big[l.bigs - 1].count += 32;
    else
        l.big[l.bigs++] = {level, 32};
}

// An entry whose count went past 63: it goes on from 32, with 32 more in `big`.
[[gnu::noinline]] void overflow(unsigned char* at, Levels& l) noexcept
{
    *at = static_cast<unsigned char>(*at | 128);
    addBig(at, l);
}

[[gnu::always_inline]] inline void addTo(unsigned char* at, unsigned char count, Levels& l) noexcept
{
    const unsigned sum = unsigned{*at} + count;
    *at = static_cast<unsigned char>(sum);
    if (sum > 255) [[unlikely]]
        overflow(at, l);
}

// Adds up to 32 to the count of the entry at `at`.
void addMany(unsigned char* at, unsigned count, Levels& l) noexcept
{
    unsigned total = (*at >> 2) + count;
    if (total > 63) {
        total -= 32;
        addBig(at, l);
    }
    *at = static_cast<unsigned char>(total << 2 | (*at & 3u));
}

// The count of "(" of the entry at `at`, taking what `big` holds for it.
std::size_t openingOf(const unsigned char* at, Levels& l) noexcept
{
    std::size_t opening = *at >> 2;
    if (l.bigs > 0 && l.big[l.bigs - 1].level == levelOf(at, l))
        opening += l.big[--l.bigs].count;
    return opening;
}

// The field of an operand with 7 or more "(": the rest goes to `extra`.
[[gnu::noinline]] Word escape(const unsigned char* at, Levels& l) noexcept
{
    const std::size_t opening = openingOf(at, l);
    l.extraFirst -= opening - 6;
    setRun(l.extra, l.extraFirst, opening - 7);
    return (*at & 3) | 28;
}

void pushOnes(std::size_t count, Levels& l) noexcept
{
    l.ones[l.onesTop / 64] &= ~(Word{1} << l.onesTop % 64);
    setRun(l.ones, l.onesTop + 1, count);
    l.onesTop += count + 1;
}

std::size_t popOnes(Levels& l) noexcept
{
    std::size_t count = 0;
    for (;;) {
        // The 64 bits below the ones counted so far; the 0 before them ends the count.
        const auto ones = static_cast<std::size_t>(std::countl_one(bitsFrom(l.ones, l.onesTop - count - 64)));
        count += ones;
        if (ones < 64)
            break;
    }
    l.onesTop -= count + 1;
    return count;
}

// Packs 16 entries below 28 at `entries`, five bits each, into the 10 bytes
// at `out`; stores 16 bytes there.
void packEntries(const unsigned char* entries, unsigned char* out) noexcept
{
    std::uint64_t words[2];
#if defined(__SSE2__)
    // Pairs in 10 bits of each 16, fours in 20 of each 32, eights in 40 of each 64.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
    const __m128i pairs = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x00FF)),
                                       _mm_and_si128(_mm_srli_epi16(v, 3), _mm_set1_epi16(0x03E0)));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x04000001));
    const __m128i eights =
        _mm_or_si128(_mm_and_si128(fours, _mm_set1_epi64x(0xFFFFF)), _mm_slli_epi64(_mm_srli_epi64(fours, 32), 20));
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(eights, eights)));
#else
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (unsigned i = 0; i < 8; ++i) {
        low |= std::uint64_t{entries[i]} << 5 * i;
        high |= std::uint64_t{entries[8 + i]} << 5 * i;
    }
#endif
    words[0] = low | high << 40;
    words[1] = high >> 24;
    for (unsigned i = 0; i < 16; ++i)
        out[i] = static_cast<unsigned char>(words[i / 8] >> 8 * (i % 8));
}

// The 16 entries that packEntries packed at `in`.
void unpackEntries(const unsigned char* in, unsigned char* entries) noexcept
{
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (unsigned i = 0; i < 5; ++i) {
        low |= std::uint64_t{in[i]} << 8 * i;
        high |= std::uint64_t{in[5 + i]} << 8 * i;
    }
#if defined(__SSE2__)
    const __m128i eights = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    const __m128i fours =
        _mm_or_si128(_mm_and_si128(eights, _mm_set1_epi64x(0xFFFFF)),
                     _mm_slli_epi64(_mm_and_si128(_mm_srli_epi64(eights, 20), _mm_set1_epi64x(0xFFFFF)), 32));
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(fours, _mm_set1_epi32(0x3FF)),
                     _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(fours, 10), _mm_set1_epi32(0x3FF)), 16));
    const __m128i v = _mm_or_si128(_mm_and_si128(pairs, _mm_set1_epi16(0x1F)),
                                   _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(pairs, 5), _mm_set1_epi16(0x1F)), 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(entries), v);
#else
    for (unsigned i = 0; i < 8; ++i) {
        entries[i] = static_cast<unsigned char>(low >> 5 * i & 31);
        entries[8 + i] = static_cast<unsigned char>(high >> 5 * i & 31);
    }
#endif
}

// True when one of the `count` entries at `entries`, a multiple of 16,
// counts 7 or more.
template <unsigned count>
bool anyCountsSeven(const unsigned char* entries) noexcept
{
#if defined(__SSE2__)
    __m128i over = _mm_setzero_si128();
    for (unsigned q = 0; q < count / 16; ++q)
        over = _mm_or_si128(over, _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 16 * q)),
                                                _mm_set1_epi8(27)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) != 0xFFFF;
#else
    return std::any_of(entries, entries + count, [](unsigned char entry) { return entry >= 28; });
#endif
}

// Takes the lowest levels of the window out, to the front of the fields, and
// moves the entries from `live` up in their place; returns where the entry
// at `at` has gone. Null when they do not fit below the field word `word`,
// which only a word with an operator short of operands can bring about.
[[gnu::noinline]] unsigned char* spillLevels(unsigned char* at, unsigned char* live, std::size_t word,
                                             Levels& l) noexcept
{
    const std::size_t first = l.spilled / 16 * 10;
    if (first + spillSize / 16 * 10 + 16 > sizeof(Word) * word)
        return nullptr;
    unsigned char* const packed = reinterpret_cast<unsigned char*>(l.fields) + first;
    unsigned char* const low = l.window + windowSize - spillSize;
    for (std::size_t g = 0; g < spillSize / 16; ++g) {
        unsigned char* const entries = low + 16 * g;
        if (anyCountsSeven<16>(entries)) [[unlikely]] {
            for (unsigned i = 0; i < 16; ++i) {
                if (entries[i] >= 28) {
                    pushOnes((entries[i] >> 2) - 7, l);
                    entries[i] = static_cast<unsigned char>((entries[i] & 3) | 28);
                }
            }
        }
        packEntries(entries, packed + 10 * g);
    }
    std::memmove(live + spillSize, live, static_cast<std::size_t>(low - live));
    l.origin += spillSize;
    l.spilled += spillSize;
    return at + spillSize;
}

// Brings the levels taken out last back into the window, below the entries
// from 16 above `at`, which move down; returns where the entry at `at` has
// gone. Null when the fields stored so far, from the word after `word` up,
// have reached the packed levels: then fewer operands are left to be read
// than levels to come down, which only a word with an operator short of
// operands can bring about, and the packed levels are no longer whole.
[[gnu::noinline]] unsigned char* unspillLevels(unsigned char* at, std::size_t word, Levels& l) noexcept
{
    // word + 1 is 0 once every operand is read: then nothing is left below.
    if (l.spilled / 16 * 10 > sizeof(Word) * (word + 1))
        return nullptr;
    std::memmove(at - 16 - spillSize, at - 16, static_cast<std::size_t>(l.window + windowSize - (at - 16)));
    at -= spillSize;
    l.origin -= spillSize;
    l.spilled -= spillSize;
    const unsigned char* const packed = reinterpret_cast<const unsigned char*>(l.fields) + l.spilled / 16 * 10;
    unsigned char* const low = l.window + windowSize - spillSize;
    for (std::size_t g = spillSize / 16; g-- > 0;) { // the last pushed ones first
        unsigned char* const entries = low + 16 * g;
        unpackEntries(packed + 10 * g, entries);
        if (anyCountsSeven<16>(entries)) [[unlikely]] {
            for (unsigned i = 16; i-- > 0;)
                if (entries[i] >= 28)
                    entries[i] = static_cast<unsigned char>((entries[i] & 3) | (7 + popOnes(l)) << 2);
        }
    }
    return at;
}

// Takes a run of more than 15 operators before the operand at position `q`,
// the entry of the level of `q` at `at`, taking levels out as it goes up;
// returns the entry of the level after the run, or null as spillLevels.
[[gnu::noinline]] unsigned char* takeLongRun(unsigned char* at, std::string_view text, std::size_t q, std::size_t run,
                                             std::size_t word, Levels& l) noexcept
{
    addTo(at + 1, 4, l);
    for (std::size_t j = 0; j < run; j += 16) {
        if (at - j < l.window + 96 && (at = spillLevels(at, at - j - 16, word, l)) == nullptr)
            return nullptr;
        levelBytesAt(text, static_cast<std::ptrdiff_t>(q - 16 - j), at - 15 - j);
    }
    return at + 1 - run;
}

// What a run of operators adds to the level below it: its last operator, read
// first, adds 1 to the count.
constexpr unsigned char runCount[16] = {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// Returns true when it finds the first operand of the last complete
// expression, and every operator from there on meets its two operands.
[[gnu::noinline]] bool readBackward(std::string_view text, std::size_t operands, Record& record) noexcept
{
    const char* const text0 = text.data();
    const std::size_t n = text.size();
    alignas(64) unsigned char window[windowSize];
    Levels l{.window = window,
             .origin = reinterpret_cast<std::uintptr_t>(window + windowSize),
             .big = record.big,
             .fields = record.fields,
             .ones = record.ones,
             .extra = record.extra,
             .extraFirst = record.extraFirst};
    // Level 1 counts from 32 less 32, so that its entry always takes the slow
    // way: the operand read there begins the result.
    window[windowSize - 1] = 128;
    l.big[l.bigs++] = {1, std::size_t{0} - 32};
    unsigned char* at = window + windowSize - 2; // level 2, of an operand just after the end
    Word* const fields = record.fields;
    // The fields of the word at hand written so far, the last one low; the
    // word takes the field of the operand at hand in its slot free - 1.
    Word recent = 0;
    std::size_t word = (operands - 1) / fieldsPerWord;
    std::size_t free = (operands - 1) % fieldsPerWord + 1;
    const auto append = [&](Word field) {
        recent = recent << 5 | field;
        if (--free == 0) {
            fields[word--] = recent;
            free = fieldsPerWord;
        }
    };
    // The level bytes of the block at hand, from 16 bytes before it to 16
    // after it; those of the block above are kept for its first 32.
    alignas(16) unsigned char bytes[96];
    bool kept = false;
    std::size_t base = (n - 1) & ~std::size_t{63};
    // The run after the operand at bit `index` of a block is index - after:
    // `after` is the bit next to that of the operand read before (the byte
    // just before it), or of the end, counted in the block at hand. It goes
    // down by 64 from block to block, below 0 modulo 2^64 on purpose, so
    // that the difference holds across blocks.
    std::size_t after = base + 64 - n;
    for (;; base -= 64, after -= 64) {
        if (base + 64 == 0)
            return false; // read to the front without completing an expression
        Word operandBits;
        if (n - base >= 64) {
            operandBits = operandsDown(text0 + base);
        } else {
            char last[64] = {};
            std::memcpy(last, text0 + base, n - base);
            operandBits = operandsDown(last) & ~lowBits(64 - (n - base));
        }
        if (operandBits == 0) {
            kept = false;
            continue;
        }
        if (base >= 17 && base + 80 <= n) {
            if (kept) {
                std::memcpy(bytes + 64, bytes, 32);
            } else {
                levelBytes(text0 + base + 48, bytes + 64);
                levelBytes(text0 + base + 64, bytes + 80);
            }
            for (unsigned q = 0; q < 4; ++q)
                levelBytes(text0 + base - 16 + 16 * q, bytes + 16 * q);
        } else {
            for (unsigned q = 0; q < 6; ++q)
                levelBytesAt(text, static_cast<std::ptrdiff_t>(base) - 16 + 16 * q, bytes + 16 * q);
        }
        kept = true;
        // In a block, the fast way goes at most 63 levels up, storing 15
        // further, and 64 down.
        if (at < window + 96) [[unlikely]] {
            if ((at = spillLevels(at, at - 16, word, l)) == nullptr)
                return false;
        } else if (at + 66 > window + windowSize && l.spilled > 0) [[unlikely]] {
            if ((at = unspillLevels(at, word, l)) == nullptr)
                return false;
        }
        // A block of operands only, after an operand: each goes one level
        // down and takes its entry as it is, unless one counts 7 or more (as
        // level 1 does) or the window holds fewer levels below.
        if (operandBits == ~Word{0} && after == 0 && at + 65 <= window + windowSize && !anyCountsSeven<64>(at + 1)) {
            for (unsigned i = 1; i <= 64; ++i)
                append(at[i]);
            at += 64;
            after = 64;
            continue;
        }
        // A block of operands and operators in turn, each operand after one
        // operator: each stays at the level of the one before, takes as its
        // field the code of the operator after it, and adds 1 to the count of
        // the level below.
        constexpr Word everyOther = 0x5555555555555555;
        if ((operandBits == everyOther && after == ~std::size_t{0}) || (operandBits == everyOther << 1 && after == 0)) {
            // The level byte after the first operand, at byte 63 or 62.
            const unsigned first = operandBits == everyOther ? 80 : 79;
            for (unsigned k = 0; k < 32; ++k)
                append(bytes[first - 2 * k]);
            *at = bytes[first - 62];
            addMany(at + 1, 32, l);
            after = operandBits == everyOther ? 63 : 64;
            continue;
        }
        while (operandBits != 0) {
            const std::size_t index = trailingZeros(operandBits);
            operandBits &= operandBits - 1;
            const std::size_t run = index - after;
            if (run <= 15) [[likely]] {
                // The level bytes of the run, ending at the byte before the
                // operand read before: those above the run set levels not
                // needed again.
                std::memcpy(at - 15, bytes + (64 - after), 16);
                addTo(at + 1, runCount[run], l);
                at += 1 - static_cast<std::ptrdiff_t>(run);
            } else if ((at = takeLongRun(at, text, base + 64 - after, run, word, l)) == nullptr) {
                return false;
            }
            after = index + 1;
            Word field = *at;
            if (field >= 28) [[unlikely]] {
                if (levelOf(at, l) == 1) {
                    // No operator is left: this operand begins the last complete
                    // expression, and what comes before it is left over.
                    record.start = base + 63 - index;
                    record.startIndex = fieldsPerWord * word + free - 1;
                    fields[word] = recent << 5 * free;
                    record.startOpening = openingOf(at, l);
                    record.extraFirst = l.extraFirst;
                    return true;
                }
                field = escape(at, l);
            }
            append(field);
        }
    }
}

// Per field: the bytes that go before the operand, the symbol and up to six
// "(", and in the top byte their number; 16 there for a field whose count of
// "(" goes on in `extra`, which takes the long way and never writes the entry.
constexpr std::array<Word, 32> insertions = [] {
    std::array<Word, 32> table{};
    for (unsigned field = 0; field < 32; ++field) {
        const unsigned opening = std::min(field >> 2, 6u);
        Word entry = static_cast<unsigned char>(symbolOf[field & 3]);
        for (unsigned i = 1; i <= opening; ++i)
            entry |= Word{'('} << (8 * i);
        table[field] = entry | Word{field >> 2 == 7 ? 16 : 1 + opening} << 56;
    }
    return table;
}();

// The piece buffer has this much room past the piece, which the fast path of
// a block of 64 bytes of text may fill from just below the piece's end: a run
// of up to 15 ")" carried from before the block, up to 8 bytes per byte (an
// operand with the symbol and six "(" before it), and stores that reach 16
// bytes further.
constexpr std::size_t slack = 1024;
static_assert(15 + 64 * 8 + 16 <= slack);

// Hands every whole piece in [first, out) to `write` and moves the rest to
// the front. Returns the new end, or nullptr once `write` has refused a piece.
char* flush(char* out, char* first, std::size_t pieceSize, const std::function<bool(std::string_view)>& write)
{
    char* from = first;
    for (; static_cast<std::size_t>(out - from) >= pieceSize; from += pieceSize)
        if (!write(std::string_view(from, pieceSize)))
            return nullptr;
    return std::copy(from, out, first);
}

struct Pieces {
    char* first;
    char* full; // first + pieceSize
    std::size_t pieceSize;
    const std::function<bool(std::string_view)>& write;
};

// Writes `count` times `c` at `out`, in 64-byte stores, handing over whole
// pieces before them; leaves at most 64 bytes past `full`.
char* fill(char* out, std::size_t count, char c, const Pieces& p)
{
    for (;;) {
        if (out >= p.full && (out = flush(out, p.first, p.pieceSize, p.write)) == nullptr)
            return nullptr;
        std::memset(out, c, 64);
        const std::size_t take = std::min<std::size_t>(count, 64);
        out += take;
        count -= take;
        if (count == 0)
            return out;
    }
}

// An operand after a long run of ")" or with 7 or more "(": written with the
// pieces handed over as they fill. Returns the new end, below `full`, or
// nullptr once `write` has refused a piece.
[[gnu::noinline]] char* writeLongly(char* out, std::size_t run, unsigned field, char operand, const Pieces& p,
                                    const Word* extra, std::size_t& extraFirst)
{
    std::size_t opening = field >> 2;
    if (opening == 7) {
        const std::size_t more = onesFrom(extra, extraFirst);
        extraFirst += more + 1;
        opening += more;
    }
    if ((out = fill(out, run, ')', p)) == nullptr)
        return nullptr;
    *out++ = symbolOf[field & 3];
    if ((out = fill(out, opening, '(', p)) == nullptr)
        return nullptr;
    *out++ = operand;
    return out >= p.full ? flush(out, p.first, p.pieceSize, p.write) : out;
}

// Where the forward pass stands: the end of what it has written, the byte
// after the operand written last, and the fields of the operands to come, the
// rest of a word (`left` of them) and the words after it; and the field of an
// operand to be written the long way.
struct Forward {
    char* out;
    const char* after;
    Word pending;
    unsigned left;
    const Word* word;
    unsigned field = 0;
};

// Copies of a Forward, member by member: a copy of the whole struct goes
// through vector registers, which must then wait for the member stores
// before it to reach the cache.
[[gnu::always_inline]] inline Forward load(const Forward& f) noexcept
{
    return {f.out, f.after, f.pending, f.left, f.word, f.field};
}

[[gnu::always_inline]] inline void store(const Forward& g, Forward& f) noexcept
{
    f.out = g.out;
    f.after = g.after;
    f.pending = g.pending;
    f.left = g.left;
    f.word = g.word;
    f.field = g.field;
}

// The field of the next operand, taken out of `f`. Inlined, so that the fast
// path below calls nothing.
[[gnu::always_inline]] inline Word takeField(Forward& f) noexcept
{
    if (f.left == 0) {
        f.pending = *++f.word;
        f.left = fieldsPerWord;
    }
    const Word field = f.pending & 31;
    f.pending >>= 5;
    --f.left;
    return field;
}

// The forward pass's fast path through the operands of a block at `block`,
// the set bits of `operandBits`: writes them while they are short, with few
// ")" before them and few "(". Returns the bits of the operands left, the
// lowest one to be written the long way, its field taken, or 0. Nothing it
// calls keeps its state out of registers.
[[gnu::noinline]] Word writeShortly(Word operandBits, const char* block, Forward& f) noexcept
{
    Forward g = load(f);
#if defined(__SSE2__)
    const __m128i closing = _mm_set1_epi8(')');
#endif
    for (; operandBits != 0; operandBits &= operandBits - 1) {
        const char* const at = block + trailingZeros(operandBits);
        const auto run = static_cast<std::size_t>(at - g.after); // the ")" of the operators since the last operand
        const auto field = static_cast<unsigned>(takeField(g));
        const Word entry = insertions[field];
        if ((run | entry >> 56) >= 16) [[unlikely]] {
            g.field = field;
            break;
        }
        g.after = at + 1;
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g.out), closing);
#else
        std::memset(g.out, ')', 16);
#endif
        g.out += run;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(g.out, &entry, 8);
        } else {
            for (unsigned i = 0; i < 8; ++i)
                g.out[i] = static_cast<char>(entry >> (8 * i));
        }
        g.out += entry >> 56;
        *g.out++ = *at;
    }
    store(g, f);
    return operandBits;
}

// Per field below 28: the bytes that go before the operand, as in
// `insertions`, in the order they are stored, and their number.
struct Insertions {
    std::array<std::array<char, 8>, 28> bytes;
    std::array<std::size_t, 28> sizes;
};

constexpr Insertions shortInsertions = [] {
    Insertions table{};
    for (unsigned field = 0; field < 28; ++field) {
        for (unsigned i = 0; i < 8; ++i)
            table.bytes[field][i] = static_cast<char>(insertions[field] >> (8 * i));
        table.sizes[field] = insertions[field] >> 56;
    }
    return table;
}();

// True when one of the fields in `fields` counts 7 "(" or more, its bits 2 to
// 4 all set.
bool countsSeven(Word fields) noexcept
{
    constexpr Word bit2 = [] {
        Word bits = 0;
        for (unsigned i = 0; i < fieldsPerWord; ++i)
            bits |= Word{4} << 5 * i;
        return bits;
    }();
    return (fields & fields >> 1 & fields >> 2 & bit2) != 0;
}

// True when no 16 bytes in a row of a block are operators, `operandBits`
// giving its operands.
bool runsAreShort(Word operandBits) noexcept
{
    Word runs = ~operandBits; // bit i: an operator at i, then at i + 1, ..., i + 15
    runs &= runs >> 1;
    runs &= runs >> 2;
    runs &= runs >> 4;
    runs &= runs >> 8;
    return runs == 0;
}

// The 80 bytes at `at`, with every operator turned into ")", to `out`.
// Returns the operands of the first 64: bit i set when byte i is one.
Word closedBytes(const char* at, char* out) noexcept
{
#if defined(__SSE2__)
    Word operators = 0;
    for (unsigned q = 0; q < 5; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * q));
        const __m128i isOperator = operatorBytes(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * q),
                         _mm_or_si128(_mm_andnot_si128(isOperator, v), _mm_and_si128(isOperator, _mm_set1_epi8(')'))));
        if (q < 4)
            operators |= Word{static_cast<unsigned>(_mm_movemask_epi8(isOperator))} << (16 * q);
    }
    return ~operators;
#else
    Word operands = 0;
    for (unsigned i = 0; i < 80; ++i) {
        out[i] = isOperator(at[i]) ? ')' : at[i];
        if (i < 64)
            operands |= Word{!isOperator(at[i])} << i;
    }
    return operands;
#endif
}

// The forward pass's quickest way through the operands of a block at `block`,
// the set bits of `operandBits`, none of them after more than 15 operators
// and none with 7 "(" or more until a word of fields that has one: then it
// returns the bits of the operands left, or 0 once it has written them all.
// `closed` holds the block's bytes as closedBytes gives them.
//
// Each text byte from an operand on goes to the result at a fixed distance,
// which grows by the bytes inserted before each operand: so each operand
// stores its insertion, then the 16 closed bytes from itself on, which hold
// its run of ")" and are overwritten from the next operand on.
[[gnu::noinline]] Word writeQuickly(Word operandBits, const char* block, const char* closed, Forward& f) noexcept
{
    Forward g = load(f);
    auto last = static_cast<std::ptrdiff_t>(g.after - block) - 1; // of the operand written last
    // Where the result's byte for block[i] goes, less i; an address held as a
    // number, as it may lie before the piece.
    std::uintptr_t out = reinterpret_cast<std::uintptr_t>(g.out) - static_cast<std::uintptr_t>(last + 1);
    std::memset(g.out, ')', 16); // the run before the first operand, which came the other way
    for (; operandBits != 0; operandBits &= operandBits - 1) {
        if (g.left == 0) {
            if (countsSeven(g.word[1]))
                break;
            g.pending = *++g.word;
            g.left = fieldsPerWord;
        }
        const auto index = static_cast<std::ptrdiff_t>(trailingZeros(operandBits));
        const auto field = static_cast<std::size_t>(g.pending & 31);
        g.pending >>= 5;
        --g.left;
        std::memcpy(reinterpret_cast<char*>(out + static_cast<std::uintptr_t>(index)),
                    shortInsertions.bytes[field].data(), 8);
        out += shortInsertions.sizes[field];
        std::memcpy(reinterpret_cast<char*>(out + static_cast<std::uintptr_t>(index)), closed + index, 16);
        last = index;
    }
    g.after = block + last + 1;
    g.out = reinterpret_cast<char*>(out + static_cast<std::uintptr_t>(last + 1));
    store(g, f);
    return operandBits;
}

// The forward pass: the result, from the text and the record.
bool writeForward(std::string_view text, const Record& record, const Pieces& p)
{
    const char* const text0 = text.data();
    const std::size_t n = text.size();
    std::size_t extraFirst = record.extraFirst;
    char* const out = fill(p.first, record.startOpening, '(', p);
    if (out == nullptr)
        return false;
    const std::size_t start = record.start;
    *out = text0[start];
    const std::size_t j = record.startIndex + 1; // the field of the operand after the first
    Forward f{.out = out + 1,
              .after = text0 + start + 1,
              .pending = record.fields[j / fieldsPerWord] >> 5 * (j % fieldsPerWord),
              .left = static_cast<unsigned>(fieldsPerWord - j % fieldsPerWord),
              .word = record.fields + j / fieldsPerWord};
    for (std::size_t base = (start + 1) & ~std::size_t{63}; base < n; base += 64) {
        // Below `full` here, a block's fast path stays within the slack.
        if (f.out >= p.full && (f.out = flush(f.out, p.first, p.pieceSize, p.write)) == nullptr) [[unlikely]]
            return false;
        alignas(16) char closed[80];
        Word operandBits;
        if (n - base >= 80) {
            operandBits = closedBytes(text0 + base, closed);
        } else {
            char last[80] = {};
            std::memcpy(last, text0 + base, n - base);
            operandBits = closedBytes(last, closed) & lowBits(std::min<std::size_t>(n - base, 64));
        }
        if (base <= start)
            operandBits &= ~lowBits(start + 1 - base);
        if (operandBits != 0 && runsAreShort(operandBits) && !countsSeven(f.pending) &&
            text0 + base + trailingZeros(operandBits) - f.after <= 15)
            operandBits = writeQuickly(operandBits, text0 + base, closed, f);
        while (operandBits != 0 && (operandBits = writeShortly(operandBits, text0 + base, f)) != 0) {
            const char* const at = text0 + base + trailingZeros(operandBits);
            const auto run = static_cast<std::size_t>(at - f.after);
            f.after = at + 1;
            if ((f.out = writeLongly(f.out, run, f.field, *at, p, record.extra, extraFirst)) == nullptr)
                return false;
            operandBits &= operandBits - 1;
        }
    }
    if ((f.out = fill(f.out, static_cast<std::size_t>(text0 + n - f.after), ')', p)) == nullptr)
        return false;
    f.out = flush(f.out, p.first, p.pieceSize, p.write);
    return f.out != nullptr &&
           (f.out == p.first || p.write(std::string_view(p.first, static_cast<std::size_t>(f.out - p.first))));
}

using ZeroedWords = std::unique_ptr<Word, decltype(&std::free)>;

// `count` words of 0 bits, or std::bad_alloc. Zeroed by calloc, whose large
// blocks are fresh pages: only the part that is written becomes resident.
ZeroedWords zeroedWords(std::size_t count)
{
    ZeroedWords words(static_cast<Word*>(std::calloc(count, sizeof(Word))), &std::free);
    if (!words)
        throw std::bad_alloc();
    return words;
}

// Writes the result of `text`, which has `operators` operators, to `write` in
// pieces of `pieceSize` bytes, or throws for a text out of range before the
// first piece.
bool writeInfix(std::string_view text, std::size_t operators, const std::function<bool(std::string_view)>& write,
                std::size_t pieceSize)
{
    const std::size_t operands = text.size() - operators;
    const std::unique_ptr<Word[]> fields(new Word[operands / fieldsPerWord + 1]);
    // The forward pass starts by loading the word of the field after the
    // first operand's; when that operand is the last one and ends a full
    // word, this is a word the backward pass never stores, with no field used.
    fields[operands / fieldsPerWord] = 0;
    const std::size_t extraWords = wordsForBits(operators);
    const ZeroedWords extra = zeroedWords(extraWords);
    // Each entry of `big` but level 1's stands for 64 operators or more of its
    // own. Each count in `ones` takes at most a bit per operator of its own,
    // but level 1's at most 26 bits more, and the bits below the first 64.
    const std::unique_ptr<Big[]> big(new Big[operators / 64 + 2]);
    const ZeroedWords ones = zeroedWords(wordsForBits(operators + 128));
    const std::unique_ptr<char[]> piece(new char[pieceSize + slack]);
    Record record{fields.get(), extra.get(), 64 * (extraWords - 2), big.get(), ones.get()};
    // The backward pass checks what it reads; what lies before the result is
    // checked here. Either way the check from the front finds the first
    // operator that is short of operands, for its message.
    if (!readBackward(text, operands, record)) {
        countOperators(text);
        throw std::logic_error("postfixToInfix: a word without a short operator was not read through");
    }
    if (record.start > 0)
        countOperators(text.substr(0, record.start));
    return writeForward(text, record, {piece.get(), piece.get() + pieceSize, pieceSize, write});
}

} // namespace

std::string postfixToInfix(std::string postfixExpression)
{
    std::string& text = postfixExpression;
    const std::size_t n = text.size();
    if (n == 0)
        throw std::invalid_argument("empty expression");
    const std::size_t k = countOperators(text);

    // The result is written backwards, from its last character to its first,
    // while the word is read backwards from its last token. Read that way, the
    // word lists each operator before its right and then its left operand, so
    // an operator yields ")" when it is reached, itself once its right operand
    // is complete, and "(" once its left operand is. The write position starts
    // 2k characters ahead of the read position and loses at most two of them
    // per operator read, so it never overtakes the unread input and the text
    // is converted inside its own, enlarged buffer.
    text.resize(n + 2 * k);
    char* const out = text.data();

    // The operators still waiting for an operand, innermost on top: an
    // operator character while its right operand is being read, "(" once it
    // waits for its left one. st[0] is a sentinel that is neither. Only the
    // pages that are used become resident.
    const std::unique_ptr<char[]> st(new char[k + 1]);
    char* const bottom = st.get();
    char* top = bottom;
    *bottom = '\0';

    const char* read = out + n;
    char* write = out + n + 2 * k;
    while (read != out) {
        const char c = *--read;
        if (isOperator(c)) {
            *--write = ')';
            *++top = c;
            continue;
        }
        *--write = c;
        while (*top == '(') {
            *--write = '(';
            --top;
        }
        if (top == bottom)
            break; // the last complete expression is written; the rest is left over
        *--write = *top;
        *top = '(';
    }

    if (write != out) {
        const auto length = static_cast<std::size_t>(out + text.size() - write);
        std::memmove(out, write, length);
        text.resize(length);
    }
    return postfixExpression;
}

bool postfixToInfix(std::string_view postfixExpression, const std::function<bool(std::string_view)>& write,
                    std::size_t pieceSize)
{
    if (postfixExpression.empty())
        throw std::invalid_argument("empty expression");
    const std::size_t k = countOperatorsQuickly(postfixExpression);
    // A piece need not be larger than the whole result, nor smaller than a byte.
    const std::size_t resultSize = postfixExpression.size() + 2 * k;
    return writeInfix(postfixExpression, k, write, std::clamp<std::size_t>(pieceSize, 1, resultSize));
}

} // namespace pti
