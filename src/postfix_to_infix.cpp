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

// Returns the number of operators in `text`, or throws for the first operator
// that finds fewer than two complete operands before it.
std::size_t countOperators(const std::string& text)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    std::size_t depth = 0; // complete operands so far; wraps below zero once something is short
    std::size_t operators = 0;
    bool isShort = false;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time, without branches on the data. Per byte, 0x80
        // marks an operator: the bytes 42-47 less 44 and 46. Multiplying the
        // 0/1 bytes by L sums them into prefix counts, byte i counting the
        // operators among bytes 0..i; an operator at byte i is short when the
        // depth after it, depth + i + 1 - 2 * prefix[i], is below 1.
        constexpr std::uint64_t L = 0x0101010101010101;
        constexpr std::uint64_t H = 0x8080808080808080;
        constexpr std::uint64_t countdown = 0x0001020304050607; // byte i holds 7 - i
        for (; end - at >= 8; at += 8) {
            std::uint64_t x;
            std::memcpy(&x, at, 8);
            const std::uint64_t low = x & ~H;
            const std::uint64_t from42to47 = (low + 86 * L) & ~(low + 80 * L) & ~x;
            const std::uint64_t is44or46 = ~x << 7 & x << 5; // bit 0 clear, bit 2 set
            const std::uint64_t prefix = ((from42to47 & ~is44or46 & H) >> 7) * L;
            const std::uint64_t count = prefix >> 56;
            // 2 * prefix[i] + 7 - i is at most 23, so a depth of 16 or more
            // cannot fall short within eight bytes.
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
    const std::string infix = postfixToInfix(std::string(postfixExpression));
    pieceSize = std::max<std::size_t>(pieceSize, 1);
    for (std::size_t at = 0; at < infix.size(); at += pieceSize)
        if (!write(std::string_view(infix).substr(at, pieceSize)))
            return false;
    return true;
}
