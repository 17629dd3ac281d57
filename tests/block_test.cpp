#include "block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

using Word = std::uint64_t;

// A body set of the block primitives as a type, for the typed tests below:
// `name`, and each primitive of the namespace `set` as a member of the same
// name.
#define PTI_BODY_SET(Tag, set)                                                                                         \
    struct Tag {                                                                                                       \
        static constexpr const char* name = #set;                                                                      \
        static constexpr auto operatorFlags = pti::detail::set::operatorFlags;                                         \
        static constexpr auto countOperators = pti::detail::set::countOperators;                                       \
        static constexpr auto operandBitsBackward = pti::detail::set::operandBitsBackward;                             \
        static constexpr auto runEntries = pti::detail::set::runEntries;                                               \
        static constexpr auto packEntries = pti::detail::set::packEntries;                                             \
        static constexpr auto unpackEntries = pti::detail::set::unpackEntries;                                         \
        template <unsigned count>                                                                                      \
        static constexpr auto anyAtLeast = pti::detail::set::anyAtLeast<count>;                                        \
        static constexpr auto fill16 = pti::detail::set::fill16;                                                       \
        static constexpr auto closeOperators = pti::detail::set::closeOperators;                                       \
    }

// Every body set this build has: every test of a primitive runs on each. A
// port to another instruction set adds its own here.
PTI_BODY_SET(Portable, portable);
#if defined(__SSE2__)
PTI_BODY_SET(Sse2, sse2);
using BodySets = testing::Types<Portable, Sse2>;
#else
using BodySets = testing::Types<Portable>;
#endif
#undef PTI_BODY_SET

struct BodySetName {
    template <typename Set>
    static std::string GetName(int)
    {
        return Set::name;
    }
};

template <typename Set>
class BlockPrimitives : public testing::Test {
};
TYPED_TEST_SUITE(BlockPrimitives, BodySets, BodySetName);

// The byte loops that every body is held to, written from the contracts.
bool isOperatorByte(char c)
{
    return c == '+' || c == '-' || c == '*' || c == '/';
}

unsigned codeOfByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return ((b & 1) ^ (b >> 1 & 1)) | (b >> 2 & 1) << 1;
}

// Calls `check` with blocks of `width` bytes, each with 16 readable bytes
// before it and after it: every byte value in every lane, among operands and
// among operators, then random blocks over the operators, a few operands and
// every byte value.
template <typename Check>
void forEachBlock(std::size_t width, Check check)
{
    std::vector<char> buffer(width + 32);
    char* const block = buffer.data() + 16;
    for (const char background : {'a', '+'}) {
        for (std::size_t lane = 0; lane < width; ++lane) {
            for (int value = 0; value < 256; ++value) {
                std::fill(buffer.begin(), buffer.end(), background);
                block[lane] = static_cast<char>(value);
                check(static_cast<const char*>(block));
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
    std::mt19937_64 random(width);
    const std::string often = "+-*/ab\0\x80\xff,."s;
    for (int round = 0; round < 20000; ++round) {
        for (char& c : buffer)
            c = random() % 4 == 0 ? static_cast<char>(random()) : often[random() % often.size()];
        check(static_cast<const char*>(block));
        if (testing::Test::HasFailure())
            return;
    }
}

std::string hex(const void* bytes, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<const unsigned char*>(bytes)[i];
        text += "0123456789abcdef"[b >> 4];
        text += "0123456789abcdef"[b & 15];
    }
    return text;
}

TYPED_TEST(BlockPrimitives, OperatorFlags)
{
    forEachBlock(8, [](const char* at) {
        Word expected = 0;
        for (unsigned i = 0; i < 8; ++i)
            expected |= Word{isOperatorByte(at[i])} << (8 * i + 7);
        ASSERT_EQ(TypeParam::operatorFlags(at), expected) << hex(at, 8);
    });
}

TYPED_TEST(BlockPrimitives, CountOperators)
{
    forEachBlock(40, [](const char* at) {
        for (std::size_t size = 0; size <= 40; ++size) {
            const auto expected = static_cast<std::size_t>(std::count_if(at, at + size, isOperatorByte));
            ASSERT_EQ(TypeParam::countOperators(at, size), expected) << hex(at, size);
        }
    });
    // Past 255 blocks of 16 operators, more than a byte counts.
    for (const std::size_t size : {16 * 255 - 1, 16 * 255, 16 * 255 + 17, 16 * 511 + 3}) {
        const std::string operators(size, '/');
        EXPECT_EQ(TypeParam::countOperators(operators.data(), size), size);
    }
}

TYPED_TEST(BlockPrimitives, OperandBitsBackward)
{
    forEachBlock(64, [](const char* at) {
        Word expected = 0;
        for (unsigned i = 0; i < 64; ++i)
            expected |= Word{!isOperatorByte(at[i])} << (63 - i);
        ASSERT_EQ(TypeParam::operandBitsBackward(at), expected) << hex(at, 64);
    });
}

TYPED_TEST(BlockPrimitives, RunEntries)
{
    forEachBlock(16, [](const char* at) {
        unsigned char expected[16];
        for (int i = 0; i < 16; ++i)
            expected[i] = static_cast<unsigned char>(codeOfByte(at[i]) + 4 * isOperatorByte(at[i - 1]));
        unsigned char got[16];
        TypeParam::runEntries(at, got);
        ASSERT_EQ(hex(got, 16), hex(expected, 16)) << hex(at - 1, 17);
    });
}

// Each lane at every value 0-31, the others random: the packed bits as the
// contract gives them, and back.
TYPED_TEST(BlockPrimitives, PackAndUnpackEveryEntry)
{
    std::mt19937_64 random(31);
    for (unsigned lane = 0; lane < 16; ++lane) {
        for (unsigned value = 0; value < 32; ++value) {
            for (int round = 0; round < 8; ++round) {
                unsigned char entries[16];
                for (auto& entry : entries)
                    entry = static_cast<unsigned char>(random() % 32);
                entries[lane] = static_cast<unsigned char>(value);
                unsigned char expected[16] = {};
                for (unsigned i = 0; i < 16; ++i)
                    for (unsigned bit = 0; bit < 5; ++bit)
                        expected[(5 * i + bit) / 8] |=
                            static_cast<unsigned char>((entries[i] >> bit & 1) << (5 * i + bit) % 8);
                unsigned char packed[16];
                unsigned char unpacked[16];
                TypeParam::packEntries(entries, packed);
                ASSERT_EQ(hex(packed, 16), hex(expected, 16));
                TypeParam::unpackEntries(expected, unpacked);
                ASSERT_EQ(hex(unpacked, 16), hex(entries, 16));
            }
        }
    }
}

// Every byte value in every lane, among bytes just below the bound and among
// zeros, then random blocks.
TYPED_TEST(BlockPrimitives, AnyAtLeast)
{
    std::mt19937_64 random(28);
    for (const int threshold : {1, 28, 128, 255}) {
        const auto least = static_cast<unsigned char>(threshold);
        const auto check = [least](const unsigned char* bytes) {
            const auto atLeast = [least](unsigned char b) { return b >= least; };
            const bool expected16 = std::any_of(bytes, bytes + 16, atLeast);
            const bool expected64 = std::any_of(bytes, bytes + 64, atLeast);
            ASSERT_EQ(TypeParam::template anyAtLeast<16>(bytes, least), expected16) << hex(bytes, 16) << " " << +least;
            ASSERT_EQ(TypeParam::template anyAtLeast<64>(bytes, least), expected64) << hex(bytes, 64) << " " << +least;
        };
        unsigned char bytes[64];
        for (const int background : {0, threshold - 1}) {
            for (unsigned lane = 0; lane < 64; ++lane) {
                for (int value = 0; value < 256; ++value) {
                    std::memset(bytes, background, 64);
                    bytes[lane] = static_cast<unsigned char>(value);
                    check(bytes);
                    if (this->HasFailure())
                        return;
                }
            }
        }
        for (int round = 0; round < 20000; ++round) {
            for (auto& b : bytes)
                b = static_cast<unsigned char>(random() % 8 == 0 ? random() : random() % least);
            check(bytes);
            if (this->HasFailure())
                return;
        }
    }
}

TYPED_TEST(BlockPrimitives, Fill16)
{
    for (int value = 0; value < 256; ++value) {
        char expected[18];
        std::memset(expected, '.', 18);
        std::memset(expected + 1, value, 16);
        char got[18];
        std::memset(got, '.', 18);
        TypeParam::fill16(got + 1, static_cast<char>(value));
        ASSERT_EQ(hex(got, 18), hex(expected, 18));
    }
}

TYPED_TEST(BlockPrimitives, CloseOperators)
{
    forEachBlock(80, [](const char* at) {
        char expected[80];
        Word expectedOperands = 0;
        for (unsigned i = 0; i < 80; ++i) {
            expected[i] = isOperatorByte(at[i]) ? ')' : at[i];
            if (i < 64)
                expectedOperands |= Word{!isOperatorByte(at[i])} << i;
        }
        char got[80];
        ASSERT_EQ(TypeParam::closeOperators(at, got), expectedOperands) << hex(at, 80);
        ASSERT_EQ(hex(got, 80), hex(expected, 80));
    });
}

} // namespace
