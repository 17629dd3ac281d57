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

// Operators in two bits, cheap to get eight at a time: bit 0 is bit 0 xor
// bit 1 of the byte, bit 1 its bit 2. '+' 0, '*' 1, '/' 2, '-' 3.
constexpr char symbolOf[] = "+*/-";

Word operatorCode(char op) noexcept
{
    const auto c = static_cast<unsigned char>(op);
    return ((c ^ (c >> 1)) & 1) | ((c >> 1) & 2);
}

// The codes of the eight bytes at `at`, byte i's in bits 2i and 2i + 1; what
// is not an operator gets a code too, to be masked off.
Word operatorCodes(const char* at) noexcept
{
    Word codes = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr Word L = 0x0101010101010101;
        std::uint64_t x;
        std::memcpy(&x, at, 8);
        codes = ((x ^ (x >> 1)) & L) | ((x >> 1) & 2 * L);
        codes = (codes | codes >> 6) & 0x000F000F000F000F; // four bits at 0, 16, 32 and 48
        codes = codes * 0x0001001001001000 >> 48;          // which one multiplication packs
    } else {
        for (unsigned i = 0; i < 8; ++i)
            codes |= operatorCode(at[i]) << 2 * i;
    }
    return codes;
}

// What the backward pass needs of a run of 0 to 8 operators, in one table so
// that a single base address serves both: at `run`, the mask of their codes;
// at 9 + `run`, the bits that push their kinds, `run` + 1 low ones, of which
// the highest turns the kind on top from 1 to 0 (see readBackward).
constexpr std::array<Word, 18> runSteps = [] {
    std::array<Word, 18> steps{};
    for (unsigned run = 0; run <= 8; ++run) {
        steps[run] = (Word{1} << 2 * run) - 1;
        steps[9 + run] = (Word{2} << run) - 1;
    }
    return steps;
}();

// The codes of a block's 64 bytes, in [0, 64), and of the 16 bytes above
// it, in [64, 80), each byte's in a byte.
struct BlockCodes {
#if defined(__SSE2__)
    __m128i parts[5];
#else
    unsigned char bytes[80];
#endif
};

#if defined(__SSE2__)
// The 16 bytes from byte k of the 32 in `low` and `high`.
template <int k>
__m128i bytesFrom(__m128i low, __m128i high) noexcept
{
    return _mm_or_si128(_mm_srli_si128(low, k), _mm_slli_si128(high, 16 - k));
}
#endif

// Of 64 bytes at `at`: bit i set when byte 63 - i is an operand, the last
// byte in bit 0, for going backward; and unless `codes` is null, the codes of
// the bytes, once those of the block above have moved up to [64, 80).
[[gnu::always_inline]] inline Word operandsDown(const char* at, BlockCodes* codes = nullptr) noexcept
{
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    const __m128i two = _mm_set1_epi8(2);
    if (codes != nullptr)
        codes->parts[4] = codes->parts[0];
    Word operators = 0;
    for (unsigned q = 0; q < 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * q));
        // The bytes in reverse order, for the operator bits.
        __m128i r = _mm_shuffle_epi32(v, 0x1B);
        r = _mm_shufflehi_epi16(_mm_shufflelo_epi16(r, 0xB1), 0xB1);
        r = _mm_or_si128(_mm_slli_epi16(r, 8), _mm_srli_epi16(r, 8));
        operators |= Word{static_cast<unsigned>(_mm_movemask_epi8(operatorBytes(r)))} << (48 - 16 * q);
        if (codes != nullptr) {
            // operatorCode per byte: a 16-bit shift moves each byte's bits 1 and 2 down.
            const __m128i s = _mm_srli_epi16(v, 1);
            codes->parts[q] = _mm_or_si128(_mm_and_si128(_mm_xor_si128(v, s), one), _mm_and_si128(s, two));
        }
    }
    return ~operators;
#else
    if (codes != nullptr)
        std::memcpy(codes->bytes + 64, codes->bytes, 16);
    Word operands = 0;
    for (unsigned i = 0; i < 64; ++i) {
        operands |= Word{!isOperator(at[i])} << (63 - i);
        if (codes != nullptr)
            codes->bytes[i] = static_cast<unsigned char>(operatorCode(at[i]));
    }
    return operands;
#endif
}

// From the codes of a block's bytes and of the 16 above it: for each byte i
// of the block and the one after it, the codes of the eight bytes from i,
// byte i's in bits 0 and 1, at windows[i], for i up to 64.
[[gnu::always_inline]] inline void codeWindows(const BlockCodes& codes, std::uint16_t* windows) noexcept
{
#if defined(__SSE2__)
    // Two bytes' codes a byte, then four, then eight in 16 bits, all in
    // registers; the shifts by 16 bits carry nothing between bytes, whose
    // values stay below 16 and 256.
    const __m128i zero = _mm_setzero_si128();
    __m128i pairs[6];
    __m128i fours[6];
    for (unsigned q = 0; q < 5; ++q) {
        const __m128i above = q < 4 ? codes.parts[q + 1] : zero;
        pairs[q] = _mm_or_si128(codes.parts[q], _mm_slli_epi16(bytesFrom<1>(codes.parts[q], above), 2));
    }
    pairs[5] = zero;
    for (unsigned q = 0; q < 5; ++q)
        fours[q] = _mm_or_si128(pairs[q], _mm_slli_epi16(bytesFrom<2>(pairs[q], pairs[q + 1]), 4));
    fours[5] = zero;
    for (unsigned q = 0; q < 5; ++q) {
        const __m128i high = bytesFrom<4>(fours[q], fours[q + 1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(windows + 16 * q), _mm_unpacklo_epi8(fours[q], high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(windows + 16 * q + 8), _mm_unpackhi_epi8(fours[q], high));
    }
#else
    for (unsigned i = 0; i <= 64; ++i) {
        unsigned window = 0;
        for (unsigned k = 0; k < 8 && i + k < 80; ++k)
            window |= unsigned{codes.bytes[i + k]} << 2 * k;
        windows[i] = static_cast<std::uint16_t>(window);
    }
#endif
}

// Bit i set when byte i of the 64 bytes at `at` is an operand.
Word operandsUp(const char* at) noexcept
{
#if defined(__SSE2__)
    Word operators = 0;
    for (unsigned q = 0; q < 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * q));
        operators |= Word{static_cast<unsigned>(_mm_movemask_epi8(operatorBytes(v)))} << (16 * q);
    }
    return ~operators;
#else
    Word operands = 0;
    for (unsigned i = 0; i < 64; ++i)
        operands |= Word{!isOperator(at[i])} << i;
    return operands;
#endif
}

// The record the backward pass leaves for the forward one.
//
// In the result the operands keep their order and each operator's ")" stands
// where the operator stood; what a writer going forward lacks at an operand is
// the operator symbol before it (every operand but the first has exactly one)
// and the number of "(" between that symbol and the operand. The backward pass
// finds both with the stack of the operators that still wait for an operand,
// and keeps them in five bits per operand, the symbol's code and the count of
// "(" up to 6 (7 for more, the rest going to `extra`), twelve to a word.
constexpr unsigned fieldsPerWord = 12;

struct Record {
    Word* fields;              // operand j's five bits at bit 5 (j % 12) of word j / 12; bits 60 to 63 unused
    std::uint32_t* kindsSpill; // the deeper part of the stack of kinds, 32 entries a word
    Word* extra;               // the counts of "(" from 7 up, less 7, in unary: that many 1 bits and a 0
    std::size_t extraFirst;    // where `extra` starts, once written from the top down
    std::size_t start = 0;     // the first operand of the result
    std::size_t startIndex = 0;
    std::size_t startOpening = 0; // its "("
};

// The backward pass, read from operand to operand with each operand's run of
// operators taken at once. Its stack of waiting operators is two stacks, each
// with its top entries in a register above a 1 bit that marks the bottom of
// the register:
// - `kinds`, one bit an entry: 1 for an operator waiting for its right
//   operand, 0 once it waits for its left one (a "(" to come). Deeper
//   entries go to `kindsSpill`. Between operands the pass holds the entry on
//   top at 1 where it has turned to 0, and the empty register as 0: the turn
//   is folded into the next push (runSteps, pushRun).
// - `waiting`, two bits an entry: the codes of the operators waiting for their
//   right operand, whose symbols go before the operands that complete them.
//   Deeper entries go to the front of the record's fields, below the words
//   stored so far and never up to them: each is the symbol of an operand
//   still to be read, so with c such operands the codes take at most c / 4
//   bytes, while the stored words start past the c fields still to come, at
//   byte 8 * ceil(c / 12) or later.
struct Spilled {
    const char* text;
    std::size_t n;
    unsigned char* fields;
    std::uint32_t* kindsSpill;
    std::size_t kindWords = 0;
    // Words of only "(" kinds, or only waiting ones, above the stored ones
    // and not stored: the stack of the chains, one kind throughout, takes no
    // memory for them.
    std::size_t uniformWords = 0;
    std::uint32_t uniform = 0;
    std::size_t codeHalves = 0; // of 16 codes each, at the front of `fields`
    std::size_t codeRoom;       // the halves that fit there
    Word* extra;
    std::size_t extraFirst;
    // Set when the stacks outgrow their room, which only a word with an
    // operator short of operands does: then what was read is discarded.
    bool outgrown = false;
};

struct Stacks {
    Word kinds;
    Word waiting;
};

// Puts a word of 32 kinds on the spilled stack of kinds.
void spillKinds(std::uint32_t word, Spilled& s) noexcept
{
    if ((word == 0 || word == ~std::uint32_t{0}) && (s.uniformWords == 0 || word == s.uniform)) {
        s.uniform = word;
        ++s.uniformWords;
        return;
    }
    for (; s.uniformWords > 0; --s.uniformWords)
        s.kindsSpill[s.kindWords++] = s.uniform;
    s.kindsSpill[s.kindWords++] = word;
}

// The deepest 32 bits of a register's entries, taken out of it: the rest
// stays, above a new bottom mark.
std::uint32_t takeDeepest(Word& stack) noexcept
{
    const unsigned high = 63 - static_cast<unsigned>(std::countl_zero(stack));
    const auto deepest = static_cast<std::uint32_t>(stack >> (high - 32));
    stack = (stack & lowBits(high - 32)) | Word{1} << (high - 32);
    return deepest;
}

// Puts 16 codes on the spilled stack of codes.
void spillCodes(std::uint32_t half, Spilled& s) noexcept
{
    if (s.codeHalves < s.codeRoom)
        std::memcpy(s.fields + 4 * s.codeHalves++, &half, 4);
    else
        s.outgrown = true;
}

// Moves the deepest 32 kinds or 16 codes of a register that holds 46 or more
// bits to memory.
[[gnu::noinline]] Stacks spill(Stacks stacks, Spilled& s) noexcept
{
    if (stacks.kinds >> 46)
        spillKinds(takeDeepest(stacks.kinds), s);
    if (stacks.waiting >> 46)
        spillCodes(takeDeepest(stacks.waiting), s);
    return stacks;
}

// Pushes the operators [first, first + count), more than the fast path takes,
// from the last down, in groups of up to sixteen, each after making room: at
// most 46 bits left in `kinds` and 32 in `waiting`, which then take 16 and 32
// more. Takes `kinds` with its top entry turned, and returns it so.
[[gnu::noinline]] Stacks pushRun(Stacks stacks, std::size_t first, std::size_t count, Spilled& s) noexcept
{
    while (count > 0) {
        const std::size_t take = std::min<std::size_t>(count, 16);
        const std::size_t group = first + count - take;
        if (stacks.kinds >> 46)
            spillKinds(takeDeepest(stacks.kinds), s);
        if (stacks.waiting >> 32)
            spillCodes(takeDeepest(stacks.waiting), s);
        Word codes = 0;
        if (group + 16 <= s.n) {
            codes = operatorCodes(s.text + group) | operatorCodes(s.text + group + 8) << 16;
        } else {
            for (std::size_t i = 0; i < take; ++i)
                codes |= operatorCode(s.text[group + i]) << 2 * i;
        }
        stacks.waiting = (stacks.waiting << 2 * take) | (codes & lowBits(2 * take));
        stacks.kinds = ((stacks.kinds + 1) << take) - 1;
        count -= take;
    }
    return stacks;
}

struct Popped {
    Word kinds; // 0 when the stack has no entry left
    std::size_t opening;
};

// With only "(" kinds in the register, taken already: takes the ones below
// it up to the next entry that waits for its right operand.
[[gnu::noinline]] Popped popDeep(std::size_t opening, Spilled& s) noexcept
{
    for (;;) {
        Word chunk;
        if (s.uniformWords > 0) {
            --s.uniformWords;
            chunk = s.uniform;
        } else if (s.kindWords > 0) {
            chunk = s.kindsSpill[--s.kindWords];
        } else {
            return {0, opening};
        }
        if (chunk != 0) {
            const std::size_t low = trailingZeros(chunk);
            return {(chunk | Word{1} << 32) >> low, opening + low};
        }
        opening += 32;
    }
}

[[gnu::noinline]] Word refillWaiting(Spilled& s) noexcept
{
    std::uint32_t half = 0;
    if (s.codeHalves > 0)
        std::memcpy(&half, s.fields + 4 * --s.codeHalves, 4);
    else
        s.outgrown = true;
    return half | Word{1} << 32;
}

// The field of an operand with 7 or more "(": the rest goes to `extra`.
[[gnu::noinline]] Word escape(Word code, std::size_t opening, Spilled& s) noexcept
{
    s.extraFirst -= opening - 6;
    setRun(s.extra, s.extraFirst, opening - 7);
    return code | 28;
}

// Returns true when it finds the first operand of the last complete
// expression, and every operator from there on meets its two operands.
[[gnu::noinline]] bool readBackward(std::string_view text, std::size_t operands, Record& record) noexcept
{
    const char* const text0 = text.data();
    const std::size_t n = text.size();
    Spilled s{.text = text0,
              .n = n,
              .fields = reinterpret_cast<unsigned char*>(record.fields),
              .kindsSpill = record.kindsSpill,
              .codeRoom = operands / 16,
              .extra = record.extra,
              .extraFirst = record.extraFirst};
    Word* const fields = record.fields;
    // The stack of kinds with its top entry not yet turned from 1 to 0: the
    // turn is folded into the next push. Empty, as the turn of its bottom
    // mark gives that mark. (With no operand at all, the loop below finds no
    // operand to read, and `word` and `free` go unused.)
    Word kinds = 0;
    Word waiting = 1;
    // The fields of the word at hand written so far, the last one low; the
    // word takes the field of the operand at hand in its slot free - 1.
    Word recent = 0;
    std::size_t word = (operands - 1) / fieldsPerWord;
    std::size_t free = (operands - 1) % fieldsPerWord + 1;
    // The codes of the bytes of the block at hand and the 16 above it; and
    // from them, the codes of the run after each operand.
    BlockCodes codes{};
    alignas(16) std::uint16_t windows[80];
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
            operandBits = operandsDown(text0 + base, &codes);
        } else {
            char last[64] = {};
            std::memcpy(last, text0 + base, n - base);
            operandBits = operandsDown(last, &codes) & ~lowBits(64 - (n - base));
        }
        if (operandBits != 0)
            codeWindows(codes, windows);
        while (operandBits != 0) {
            const std::size_t index = trailingZeros(operandBits);
            operandBits &= operandBits - 1;
            const std::size_t run = index - after;
            after = index + 1;
            // The run of operators after the operand: each waits for its right operand.
            if (run <= 8) [[likely]] {
                if ((kinds | waiting) >> 46) [[unlikely]] {
                    const Stacks stacks = spill({kinds, waiting}, s);
                    kinds = stacks.kinds;
                    waiting = stacks.waiting;
                }
                const Word window = windows[64 - index]; // from the byte after the operand
                waiting = (waiting << 2 * run) | (window & runSteps[run]);
                kinds = (kinds << run) ^ runSteps[9 + run];
            } else {
                const Stacks stacks = pushRun({kinds ^ 1, waiting}, base + 64 - index, run, s);
                kinds = stacks.kinds;
                waiting = stacks.waiting;
            }
            // The operand gives a "(" for each operator whose left operand it
            // completes, the 0 kinds on top, and completes the right operand
            // of the 1 below them, whose symbol goes before it.
            std::size_t opening = trailingZeros(kinds);
            kinds >>= opening;
            if (kinds == 1) [[unlikely]] {
                const Popped popped = popDeep(opening, s);
                opening = popped.opening;
                kinds = popped.kinds;
                if (kinds == 0) {
                    // No operator is left: this operand begins the last complete
                    // expression, and what comes before it is left over.
                    record.start = base + 63 - index;
                    record.startIndex = fieldsPerWord * word + free - 1;
                    fields[word] = recent << 5 * free;
                    record.startOpening = opening;
                    record.extraFirst = s.extraFirst;
                    return !s.outgrown;
                }
            }
            if (waiting == 1) [[unlikely]]
                waiting = refillWaiting(s);
            Word field = (waiting & 3) + 4 * opening;
            if (opening >= 7) [[unlikely]]
                field = escape(waiting & 3, opening, s);
            waiting >>= 2;
            recent = recent << 5 | field;
            if (--free == 0) {
                fields[word--] = recent;
                free = fieldsPerWord;
            }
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
    Forward g = f;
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
    f = g;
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
        Word operandBits;
        if (n - base >= 64) {
            operandBits = operandsUp(text0 + base);
        } else {
            char last[64] = {};
            std::memcpy(last, text0 + base, n - base);
            operandBits = operandsUp(last) & lowBits(n - base);
        }
        if (base <= start)
            operandBits &= ~lowBits(start + 1 - base);
        while ((operandBits = writeShortly(operandBits, text0 + base, f)) != 0) {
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
    const std::unique_ptr<std::uint32_t[]> kindsSpill(new std::uint32_t[operators / 32 + 2]);
    // Zeroed by calloc, whose large blocks are fresh pages: only the part that
    // is written becomes resident.
    const std::size_t extraWords = wordsForBits(operators);
    const std::unique_ptr<Word, decltype(&std::free)> extra(static_cast<Word*>(std::calloc(extraWords, sizeof(Word))),
                                                            &std::free);
    if (!extra)
        throw std::bad_alloc();
    const std::unique_ptr<char[]> piece(new char[pieceSize + slack]);
    Record record{fields.get(), kindsSpill.get(), extra.get(), 64 * (extraWords - 2)};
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
