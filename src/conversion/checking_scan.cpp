#include "checking_scan.hpp"

#include "block.hpp"

#include <postfix_to_infix.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pti::detail {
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

} // namespace

std::size_t checkedOperatorCount(std::string_view text)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    std::size_t depth = 0; // complete operands so far; wraps below zero once something is short
    std::size_t operators = 0;
    bool isShort = false;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time. Multiplying the 0/1 bytes of operator flags
        // by eachByte sums them into prefix counts, byte i counting the
        // operators among bytes 0..i; an operator at byte i is short when the
        // depth after it, depth + i + 1 - 2 * prefix[i], is below 1.
        constexpr std::uint64_t countdown = 0x0001020304050607; // byte i holds 7 - i
        for (; end - at >= 8; at += 8) {
            const std::uint64_t prefix = (block::operatorFlags(at) >> 7) * eachByte;
            const std::uint64_t count = prefix >> 56;
            // 2 * prefix[i] + 7 - i is at most i + 9 <= 16, so from a depth
            // of 9 on nothing in the block can fall short; below 16 the
            // per-byte sums also stay clear of the top bits.
            if (depth < 16)
                isShort |= ((((2 * prefix + countdown) | topOfEachByte) - (depth + 8) * eachByte) & topOfEachByte) != 0;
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

std::size_t uncheckedOperatorCount(std::string_view text) noexcept
{
    return block::countOperators(text.data(), text.size());
}

} // namespace pti::detail
