#include <postfix_to_infix.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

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

// Operators in two bits: '*' 0, '+' 1, '/' 2, '-' 3.
Word operatorCode(char op) noexcept
{
    const auto offset = static_cast<unsigned>(static_cast<unsigned char>(op)) - '*'; // 0, 1, 3 or 5
    return (offset + (offset >> 2)) & 3;
}

constexpr char operatorOf[] = "*+/-";

// The codes of the eight bytes at `at`, byte i's in bits 2i and 2i + 1, right
// for the operators up to the first operand: what comes after it is garbage.
Word operatorCodes(const char* at) noexcept
{
    Word codes = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr Word L = 0x0101010101010101;
        std::uint64_t x;
        std::memcpy(&x, at, 8);
        // An operator's byte is at least '*', and its offset from it at most
        // 5: it neither borrows from nor carries into the byte above.
        const Word offset = x - 42 * L;
        codes = (offset + (offset >> 2)) & 3 * L;
        codes = (codes | codes >> 6) & 0x000F000F000F000F;
        codes = (codes | codes >> 12) & 0x000000FF000000FF;
        codes = (codes | codes >> 24) & 0xFFFF;
    } else {
        for (unsigned i = 0; i < 8; ++i)
            codes |= operatorCode(at[i]) << 2 * i;
    }
    return codes;
}

// Bit i set when byte i of the `count` (at most 64) bytes at `at` is an
// operand; with `down`, for going backward, when byte count - 1 - i is.
template <bool down>
Word operandBits(const char* at, std::size_t count) noexcept
{
    if (count == 64) {
        // One multiplication gathers the eight flags of eight bytes into eight bits.
        constexpr Word gather = down ? 0x8040201008040201 : 0x0102040810204080;
        Word operatorBits = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const Word flags = operatorFlags(at + 8 * i) >> 7;
            operatorBits |= (flags * gather >> 56) << (down ? 56 - 8 * i : 8 * i);
        }
        return ~operatorBits;
    }
    Word operands = 0;
    for (std::size_t i = 0; i < count; ++i)
        operands |= Word{!isOperator(at[i])} << (down ? count - 1 - i : i);
    return operands;
}

// The operands of [floor, end) from the last down, 64 bytes of operand bits
// gathered at a time, each with the run of operators that follows it; made
// as {text, floor, end, end, end}.
struct OperandsDown {
    const char* text;
    std::size_t floor;
    std::size_t block;    // bytes below it are still to be gathered
    std::size_t blockEnd; // the end of the 64 bytes in `bits`
    std::size_t next;     // the operand after the one at hand, or `end`
    Word bits = 0;        // operands not yet taken, the last in bit 0
    std::size_t at = 0;   // the operand at hand
    std::size_t run = 0;  // the operators after it

    // Takes the next operand down and the run after it; false when none is left.
    bool step() noexcept
    {
        if (bits == 0) [[unlikely]] {
            do {
                if (block == floor)
                    return false;
                const std::size_t count = std::min<std::size_t>(64, block - floor);
                blockEnd = block;
                block -= count;
                bits = operandBits<true>(text + block, count);
            } while (bits == 0);
        }
        at = blockEnd - 1 - static_cast<std::size_t>(std::countr_zero(bits));
        bits &= bits - 1;
        run = next - at - 1;
        next = at;
        return true;
    }
};

constexpr std::size_t slack = 80;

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

// Writes `count` times `c` at `out`, in 64-byte stores, handing over whole
// pieces before them; leaves at most 64 bytes past `full`.
char* fill(char* out, std::size_t count, char c, char* first, char* full, std::size_t pieceSize,
           const std::function<bool(std::string_view)>& write)
{
    for (;;) {
        if (out >= full && (out = flush(out, first, pieceSize, write)) == nullptr)
            return nullptr;
        std::memset(out, c, 64);
        const std::size_t take = std::min<std::size_t>(count, 64);
        out += take;
        count -= take;
        if (count == 0)
            return out;
    }
}

// Writes the result of `text`, known to be within range with `operators`
// operators, to `write` in pieces of `pieceSize` bytes.
//
// In the result the operands keep their order and each operator's ")" stands
// where the operator stood; what a writer going forward lacks at an operand is
// the operator symbol before it (every operand but the first has exactly one)
// and the number of "(" between that symbol and the operand. Two backward
// passes over the text find them with a stack of the operators still waiting
// for an operand, and record them compactly:
// - `unary`, one bit per character: each operand of the result in turn, its
//   count of "(" as that many 1 bits and a 0; written from bit n down, it ends
//   at bit `start`, where the result's first operand stands. Below it lies the
//   deeper part of the stack's kinds, one bit an entry: 1 for an operator
//   waiting for its right operand, 0 (a "(") once it waits for its left one.
//   Both fit: once the text is read back to position i, the counts so far and
//   the stack together take exactly n - i bits.
// - `pairs`, two bits per operator: the symbols before the operands, the last
//   first, written from the top down (within a word, symbol j in bits
//   62 - 2j, so that both ends shift by constants), and below them the deeper
//   part of the stacked symbols of operators waiting for their right operand,
//   which never outnumber the places not yet written.
// All three passes go from operand to operand, 64 bytes of operand bits at a
// time, and take the operators between two operands as one run.
bool writeInfix(std::string_view text, std::size_t operators, const std::function<bool(std::string_view)>& write,
                std::size_t pieceSize)
{
    const std::size_t n = text.size();
    const std::unique_ptr<Word[]> unary(new Word[wordsForBits(n)]());
    const std::unique_ptr<Word[]> pairs(new Word[wordsForBits(2 * operators)]());
    const std::unique_ptr<char[]> piece(new char[pieceSize + slack]);
    const char* const text0 = text.data();

    // First backward pass: the counts of "(". The stack's top 64 entries at
    // most are in bits [top, 64) of `kinds`, the top entry in bit `top`; the
    // deeper ones in whole words at the start of `unary`.
    Word kinds = 0;
    unsigned top = 64;
    std::size_t spilledKinds = 0;
    Word counts = 0; // unary bits [unaryFirst, unaryFirst + 64)
    std::size_t unaryFirst = n;
    std::size_t start = 0;
    for (OperandsDown operands{text0, 0, n, n, n}; operands.step();) {
        const std::size_t at = operands.at;
        std::size_t run = operands.run;
        // The run of operators: each pushes a 1.
        while (run > top) {
            unary[spilledKinds++] = kinds | lowBits(top);
            run -= top;
            kinds = 0;
            top = 64;
        }
        kinds |= lowBits(run) << ((top - run) & 63); // nothing to push at a full 64 with no run
        top -= static_cast<unsigned>(run);
        // The operand gives a "(" for each operator whose left operand it
        // completes, the 0 kinds on top, and then completes the right operand
        // of the 1 below them.
        auto right = static_cast<unsigned>(std::countr_zero(kinds));
        std::size_t opening = right - top;
        if (right == 64) [[unlikely]] {
            // No 1 in the register: the 0s go on below it, or to the bottom.
            opening = 64 - top;
            while (kinds == 0 && spilledKinds > 0) {
                kinds = unary[--spilledKinds];
                right = static_cast<unsigned>(std::countr_zero(kinds));
                opening += right;
            }
            unaryFirst -= opening + 1;
            setRun(unary.get(), unaryFirst, opening);
            counts = bitsFrom(unary.get(), unaryFirst);
            if (kinds == 0) {
                start = at; // the last complete expression is read; the rest is left over
                break;
            }
            kinds &= kinds - 1;
            top = right;
            continue;
        }
        kinds &= kinds - 1;
        top = right;
        const std::size_t oldFirst = unaryFirst;
        counts = ((counts * 2 + 1) << opening) - 1;
        unaryFirst -= opening + 1;
        const unsigned low = unaryFirst % 64;
        unary[unaryFirst / 64] = counts << low;
        if ((oldFirst ^ unaryFirst) >= 64 && low != 0) [[unlikely]] {
            // The word above gets the bits that this operand moved into it.
            Word& above = unary[unaryFirst / 64 + 1];
            above = (above & ~Word{0} << low) | counts >> (64 - low);
        }
    }

    // Second backward pass: the symbols before the operands after the first.
    // The symbols of the operators still waiting for their right operand are
    // a plain stack: an operator pushes its own, an operand pops the one that
    // goes before it.
    Word waiting = 0;               // the top 32 at most, the top in bits 0-1
    unsigned waitingCount = 0;      // symbols in `waiting`
    std::size_t spilledWaiting = 0; // words of deeper ones, in pairs[0, spilledWaiting)
    Word symbols = 0;               // the word of symbols being written, the last in bits 62-63
    std::size_t symbolFirst = operators;
    Word discard = 0; // where a store goes that is not needed
    for (OperandsDown operands{text0, start + 1, n, n, n}; operands.step();) {
        const std::size_t at = operands.at;
        const std::size_t run = operands.run;
        if (run <= 1 && waitingCount < 32) {
            // No operator or one, the commonest runs: no need to gather eight codes.
            const Word codes = run == 0 ? 0 : operatorCode(text0[at + 1]);
            waiting = (waiting << 2 * run) | codes;
            waitingCount += static_cast<unsigned>(run);
        } else if (run <= 8 && waitingCount + run <= 32 && at + 9 <= n) {
            const Word codes = operatorCodes(text0 + at + 1) & ((Word{1} << 2 * run) - 1);
            waiting = (waiting << 2 * run) | codes;
            waitingCount += static_cast<unsigned>(run);
        } else {
            for (std::size_t op = at + run; op > at; --op) {
                if (waitingCount == 32) {
                    pairs[spilledWaiting++] = waiting;
                    waiting = 0;
                    waitingCount = 0;
                }
                waiting = waiting << 2 | operatorCode(text0[op]);
                ++waitingCount;
            }
        }
        if (waitingCount == 0) [[unlikely]] {
            waiting = pairs[--spilledWaiting];
            waitingCount = 32;
        }
        symbols = symbols >> 2 | waiting << 62;
        waiting >>= 2;
        --waitingCount;
        --symbolFirst;
        // Stored every time, into a word of its own when not needed, so that
        // no branch waits on the data.
        *(symbolFirst % 32 == 0 ? &pairs[symbolFirst / 32] : &discard) = symbols;
    }
    if (symbolFirst % 32 != 0)
        pairs[symbolFirst / 32] = symbols >> 2 * (symbolFirst % 32);

    // Forward: the result, from the text and the record.
    char* const first = piece.get();
    char* const full = first + pieceSize;
    char* out = first;
    std::size_t countEnd = unaryFirst; // the unary bit after the last one in `counts`
    unsigned countsLeft = 0;           // bits of `counts` still to use
    std::size_t symbolEnd = symbolFirst;
    unsigned symbolsLeft = 0; // symbols of `symbols` still to use, the next in bits 62-63
    counts = 0;

    // The first operand: its "(" and itself, with no symbol before it.
    const std::size_t leading = onesFrom(unary.get(), countEnd);
    countEnd += leading + 1;
    out = fill(out, leading, '(', first, full, pieceSize, write);
    if (out == nullptr)
        return false;
    *out++ = text0[start];

    std::size_t previous = start; // the operand written last
    for (std::size_t from = start + 1; from < n; from += 64) {
        const std::size_t count = std::min<std::size_t>(64, n - from);
        for (Word operands = operandBits<false>(text0 + from, count); operands != 0; operands &= operands - 1) {
            const std::size_t at = from + static_cast<std::size_t>(std::countr_zero(operands));
            if (out >= full && (out = flush(out, first, pieceSize, write)) == nullptr) [[unlikely]]
                return false;
            // The ")" of the operators since the last operand.
            const std::size_t run = at - previous - 1;
            previous = at;
            std::memset(out, ')', 16);
            if (run >= 16) [[unlikely]] {
                if ((out = fill(out, run, ')', first, full, pieceSize, write)) == nullptr)
                    return false;
                if (out >= full && (out = flush(out, first, pieceSize, write)) == nullptr)
                    return false;
            } else {
                out += run;
            }
            // The symbol, the "(" and the operand.
            if (symbolsLeft == 0) [[unlikely]] {
                symbols = pairs[symbolEnd / 32] << 2 * (symbolEnd % 32);
                symbolsLeft = 32 - symbolEnd % 32;
                symbolEnd += symbolsLeft;
            }
            *out++ = operatorOf[symbols >> 62];
            symbols <<= 2;
            --symbolsLeft;
            if (countsLeft <= 32) [[unlikely]] {
                counts |= bitsFrom(unary.get(), countEnd) << countsLeft;
                countEnd += 64 - countsLeft;
                countsLeft = 64;
            }
            const auto opening = static_cast<unsigned>(std::countr_one(counts));
            if (opening >= countsLeft) [[unlikely]] {
                // A run of "(" longer than the register holds.
                const std::size_t countAt = countEnd - countsLeft;
                const std::size_t total = onesFrom(unary.get(), countAt);
                if ((out = fill(out, total, '(', first, full, pieceSize, write)) == nullptr)
                    return false;
                countEnd = countAt + total + 1;
                counts = 0;
                countsLeft = 0;
            } else {
                std::memset(out, '(', 16);
                if (opening >= 16) [[unlikely]]
                    std::memset(out, '(', 64);
                out += opening;
                counts = counts >> opening >> 1;
                countsLeft -= opening + 1;
            }
            *out++ = text0[at];
        }
    }
    if ((out = fill(out, n - previous - 1, ')', first, full, pieceSize, write)) == nullptr)
        return false;
    out = flush(out, first, pieceSize, write);
    return out != nullptr && (out == first || write(std::string_view(first, static_cast<std::size_t>(out - first))));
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
    const std::size_t k = countOperators(postfixExpression);
    // A piece need not be larger than the whole result, nor smaller than a byte.
    const std::size_t resultSize = postfixExpression.size() + 2 * k;
    return writeInfix(postfixExpression, k, write, std::clamp<std::size_t>(pieceSize, 1, resultSize));
}
