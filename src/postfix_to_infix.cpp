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

// Bits [first, first + count) become 1 and the bit after them 0.
void setRun(Word* bits, std::size_t first, std::size_t count) noexcept
{
    while (count > 0) {
        const unsigned shift = first % 64;
        const std::size_t take = std::min<std::size_t>(64 - shift, count);
        bits[first / 64] |= (take == 64 ? ~Word{0} : (Word{1} << take) - 1) << shift;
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

// `ifOperator` where `mask` is all ones (an operator), else `ifOperand`: a
// select without a branch, which compilers keep.
constexpr Word choose(Word mask, Word ifOperator, Word ifOperand) noexcept
{
    return ifOperand ^ ((ifOperator ^ ifOperand) & mask);
}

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

// Writes `count` "(" at `out`, in 64-byte stores, handing over whole pieces
// between them; leaves at most 64 bytes past `full`.
char* openRun(char* out, std::size_t count, char* first, char* full, std::size_t pieceSize,
              const std::function<bool(std::string_view)>& write)
{
    for (;;) {
        std::memset(out, '(', 64);
        const std::size_t take = std::min<std::size_t>(count, 64);
        out += take;
        count -= take;
        if (count == 0)
            return out;
        if (out >= full && (out = flush(out, first, pieceSize, write)) == nullptr)
            return nullptr;
    }
}

// Writes the result of `text`, known to be within range with `operators`
// operators, to `write` in pieces of `pieceSize` bytes.
//
// In the result the operands keep their order and each operator's ")" stands
// where the operator stood; what a writer going forward lacks at an operand is
// the operator symbol before it (every operand but the first has exactly one)
// and the number of "(" between that symbol and the operand. A backward pass
// over the text, with a stack of the operators still waiting for an operand,
// finds both, and records them compactly:
// - `unary`, one bit per character: each operand of the result in turn, its
//   count of "(" as that many 1 bits and a 0; written from bit n down, it ends
//   at bit `start`, where the result's first operand stands. Below it lies the
//   deeper part of the stack's kinds, one bit an entry: 1 for an operator
//   waiting for its right operand, 0 (a "(") once it waits for its left one.
//   Both fit: once the text is read back to position i, the counts so far and
//   the stack together take exactly n - i bits.
// - `pairs`, two bits per operator: the symbols before the operands, the last
//   first, written from the top down (within a word, symbol j in bits
//   62 - 2j, so that both passes shift by constants), and below them the
//   deeper part of the stacked symbols of operators waiting for their right
//   operand, which never outnumber the places not yet written.
// The top 64 kinds and 32 waiting symbols, and the last counting bits and
// symbols written, are kept in registers, so that a token costs a few
// operations and no branch that the data decides.
bool writeInfix(std::string_view text, std::size_t operators, const std::function<bool(std::string_view)>& write,
                std::size_t pieceSize)
{
    const std::size_t n = text.size();
    const std::unique_ptr<Word[]> unary(new Word[wordsForBits(n)]());
    const std::unique_ptr<Word[]> pairs(new Word[wordsForBits(2 * operators)]());
    const std::unique_ptr<char[]> piece(new char[pieceSize + slack]);

    // First backward pass: the counts of "(". The stack's top 64 entries at
    // most are in bits [top, 64) of `kinds`, the top entry in bit `top`; the
    // deeper ones in whole words at the start of `unary`.
    const char* const begin = text.data();
    const char* at = begin + n;
    Word kinds = 0;
    unsigned top = 64;
    std::size_t spilledKinds = 0;
    Word counts = 0; // unary bits [unaryFirst, unaryFirst + 64)
    std::size_t unaryFirst = n;
    for (;;) {
        const Word op = isOperator(*--at);
        if (top == 0) [[unlikely]] {
            unary[spilledKinds++] = kinds;
            kinds = 0;
            top = 64;
        }
        // An operand gives a "(" for each operator whose left operand it
        // completes, the 0 kinds on top, and then completes the right operand
        // of the 1 below them.
        const auto right = static_cast<unsigned>(std::countr_zero(kinds));
        if ((op == 0) & (right == 64)) [[unlikely]] {
            // No 1 in the register: the 0s go on below it, or to the bottom.
            std::size_t total = 64 - top;
            top = 64;
            while (kinds == 0 && spilledKinds > 0) {
                kinds = unary[--spilledKinds];
                top = static_cast<unsigned>(std::countr_zero(kinds));
                total += top;
            }
            unaryFirst -= total + 1;
            setRun(unary.get(), unaryFirst, total);
            counts = bitsFrom(unary.get(), unaryFirst);
            if (kinds == 0)
                break; // the last complete expression is read; the rest is left over
            kinds &= kinds - 1;
            continue;
        }
        // One step for either kind of token: `mask` is all ones for an
        // operator, which pushes a 1; an operand pops the 0s above the top 1
        // and turns that into a 0.
        const Word mask = 0 - op;
        const unsigned opening = (right - top) & static_cast<unsigned>(op - 1);
        const std::size_t oldFirst = unaryFirst;
        kinds = choose(mask, kinds | Word{1} << ((top - 1) & 63), kinds & (kinds - 1));
        top = static_cast<unsigned>(choose(mask, top - 1, right));
        counts = choose(mask, counts, ((counts * 2 + 1) << opening) - 1);
        unaryFirst -= opening + 1 - op;
        // Stored every time, so that no branch waits on the data.
        const unsigned low = unaryFirst % 64;
        unary[unaryFirst / 64] = counts << low;
        if ((oldFirst ^ unaryFirst) >= 64 && low != 0) [[unlikely]] {
            // The word above gets the bits that this token moved into it.
            Word& above = unary[unaryFirst / 64 + 1];
            above = (above & ~Word{0} << low) | counts >> (64 - low);
        }
    }
    const char* const start = at;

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
    for (at = begin + n; at != start + 1;) {
        const char c = *--at;
        const Word op = isOperator(c);
        if (waitingCount == 32) [[unlikely]] {
            pairs[spilledWaiting++] = waiting;
            waiting = 0;
            waitingCount = 0;
        }
        if ((op == 0) & (waitingCount == 0)) [[unlikely]] {
            waiting = pairs[--spilledWaiting];
            waitingCount = 32;
        }
        const Word mask = 0 - op;
        symbols = choose(mask, symbols, symbols >> 2 | waiting << 62);
        symbolFirst -= 1 - op;
        waiting = choose(mask, waiting * 4 + operatorCode(c), waiting >> 2);
        waitingCount = waitingCount + 2 * static_cast<unsigned>(op) - 1;
        // Stored every time, into a word of its own when not needed, so that
        // no branch waits on the data.
        *(symbolFirst % 32 == 0 ? &pairs[symbolFirst / 32] : &discard) = symbols;
    }
    if (symbolFirst % 32 != 0)
        pairs[symbolFirst / 32] = symbols >> 2 * (symbolFirst % 32);

    // Forward: the result, from the text and the record.
    const char* const end = begin + n;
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
    out = openRun(out, leading, first, full, pieceSize, write);
    if (out == nullptr)
        return false;
    *out++ = *start;
    at = start + 1;
    if (out >= full && (out = flush(out, first, pieceSize, write)) == nullptr)
        return false;

    for (; at != end; ++at) {
        const char c = *at;
        const Word op = isOperator(c);
        const Word mask = 0 - op;
        const Word operand = 1 - op;
        if (countsLeft <= 32) [[unlikely]] {
            counts |= bitsFrom(unary.get(), countEnd) << countsLeft;
            countEnd += 64 - countsLeft;
            countsLeft = 64;
        }
        if (symbolsLeft == 0) [[unlikely]] {
            symbols = pairs[symbolEnd / 32] << 2 * (symbolEnd % 32);
            symbolsLeft = 32 - symbolEnd % 32;
            symbolEnd += symbolsLeft;
        }
        *out = operatorOf[symbols >> 62];
        out += operand;
        symbols = choose(mask, symbols, symbols << 2);
        symbolsLeft -= static_cast<unsigned>(operand);
        const auto opening = static_cast<unsigned>(std::countr_one(counts));
        if ((op == 0) & (opening >= countsLeft)) [[unlikely]] {
            // A run of "(" longer than the register holds.
            const std::size_t countAt = countEnd - countsLeft;
            const std::size_t total = onesFrom(unary.get(), countAt);
            out = openRun(out, total, first, full, pieceSize, write);
            if (out == nullptr)
                return false;
            *out++ = c;
            countEnd = countAt + total + 1;
            counts = 0;
            countsLeft = 0;
        } else {
            const unsigned shift = opening & 63 & static_cast<unsigned>(op - 1);
            std::memset(out, '(', 16);
            if (shift >= 16) [[unlikely]]
                std::memset(out, '(', 64);
            out += shift;
            *out++ = static_cast<char>(choose(mask, ')', static_cast<unsigned char>(c)));
            counts = choose(mask, counts, counts >> shift >> 1);
            countsLeft -= shift + static_cast<unsigned>(operand);
        }
        if (out >= full && (out = flush(out, first, pieceSize, write)) == nullptr) [[unlikely]]
            return false;
    }
    return out == first || write(std::string_view(first, static_cast<std::size_t>(out - first)));
}

} // namespace

std::string postfixToInfix(std::string postfixExpression)
{
    if (postfixExpression.empty())
        throw std::invalid_argument("empty expression");
    const std::size_t k = countOperators(postfixExpression);
    std::string infixExpression;
    infixExpression.reserve(postfixExpression.size() + 2 * k);
    writeInfix(
        postfixExpression, k,
        [&](std::string_view piece) {
            infixExpression += piece;
            return true;
        },
        std::size_t{1} << 16);
    return infixExpression;
}

bool postfixToInfix(std::string_view postfixExpression, const std::function<bool(std::string_view)>& write,
                    std::size_t pieceSize)
{
    if (postfixExpression.empty())
        throw std::invalid_argument("empty expression");
    return writeInfix(postfixExpression, countOperators(postfixExpression), write, std::max<std::size_t>(pieceSize, 1));
}
