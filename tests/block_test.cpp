#include "alphabet.hpp"
#include "block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

using Word = std::uint64_t;

// A body set of the block primitives as a type, for the typed tests below:
// each primitive of the namespace `set` as a member of the same name. The
// types are outside the unnamed namespace, so that a test's name in ctest,
// which gtest_discover_tests makes from the type's name, reads
// BlockPrimitives.CountOperators<bodies::Sse2>.
#define PTI_BODY_SET(Tag, set)                                                                                         \
    struct Tag {                                                                                                       \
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
        static constexpr auto findSpace = pti::detail::set::findSpace;                                                 \
        static constexpr auto scanWord = pti::detail::set::scanWord;                                                   \
    }

} // namespace

namespace bodies {

// Every body set this build has: every test of a primitive runs on each. A
// port to another instruction set adds its own here.
PTI_BODY_SET(Portable, portable);
#if defined(__SSE2__)
PTI_BODY_SET(Sse2, sse2);
using All = testing::Types<Portable, Sse2>;
#else
using All = testing::Types<Portable>;
#endif
#undef PTI_BODY_SET

} // namespace bodies

namespace {

template <typename Set>
class BlockPrimitives : public testing::Test {
};
TYPED_TEST_SUITE(BlockPrimitives, bodies::All);

// The byte loops that every body is held to, written from the contracts, on
// the test side's operator set and whitespace (alphabet.hpp).
using alphabet::isOperator;
using alphabet::isWhitespace;

unsigned codeOfByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return ((b & 1) ^ (b >> 1 & 1)) | (b >> 2 & 1) << 1;
}

// Calls `check` with blocks of `width` bytes, each with 16 readable bytes
// before it and after it: every byte value in every lane, among operands and
// among operators, then random blocks over the operators, a few operands and
// every byte value. The slack is for making the blocks only: each test hands
// a primitive just the bytes its contract names, through `withOnly`.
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

// Pages of readable and writable memory between two that fault when
// touched, in every build: bytes placed against either end of them can be
// read and written, and not one byte beyond.
class GuardedPages {
public:
    explicit GuardedPages(std::size_t size)
        : page(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), usable((size + page - 1) / page * page)
    {
        void* const map = ::mmap(nullptr, usable + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw std::bad_alloc();
        first = static_cast<char*>(map) + page;
        if (::mprotect(first, usable, PROT_READ | PROT_WRITE) != 0)
            throw std::bad_alloc();
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;
    ~GuardedPages() { ::munmap(first - page, usable + 2 * page); }

    // Where `size` bytes start that end at the page that follows; or that
    // start at the end of the page before.
    char* endingAtTheGuard(std::size_t size) const { return first + usable - size; }
    char* startingAtTheGuard() const { return first; }

private:
    std::size_t page;
    std::size_t usable;
    char* first = nullptr;
};

// The most bytes a test hands to one primitive call, and the most it lets it write.
constexpr std::size_t mostRead = 16 * 512;
constexpr std::size_t mostWritten = 80;

// Calls `use(at, out)` on a copy of the `size` bytes at `bytes`, twice: with
// the copy just before an inaccessible page and just after one, where `at`
// is the copy of `bytes + before`, and `out` is `written` bytes against the
// same side of other such memory, filled with '.'. A body that reads or
// writes one byte beyond them stops the test with a fault.
template <typename Use>
void withOnly(const void* bytes, std::size_t before, std::size_t size, std::size_t written, Use use)
{
    static const GuardedPages input(mostRead);
    static const GuardedPages output(mostWritten);
    // More would put the copy's start, or out's, in the page before.
    ASSERT_LE(size, mostRead) << "withOnly copies at most mostRead bytes";
    ASSERT_LE(written, mostWritten) << "withOnly lets a primitive write at most mostWritten bytes";
    for (const bool atTheEnd : {true, false}) {
        char* const copy = atTheEnd ? input.endingAtTheGuard(size) : input.startingAtTheGuard();
        char* const out = atTheEnd ? output.endingAtTheGuard(written) : output.startingAtTheGuard();
        if (bytes != nullptr) // nullptr for no bytes
            std::memcpy(copy, bytes, size);
        std::memset(out, '.', written);
        use(static_cast<const char*>(copy + before), out);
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
    forEachBlock(8, [](const char* block) {
        withOnly(block, 0, 8, 0, [](const char* at, char*) {
            Word expected = 0;
            for (unsigned i = 0; i < 8; ++i)
                expected |= Word{isOperator(at[i])} << (8 * i + 7);
            ASSERT_EQ(TypeParam::operatorFlags(at), expected) << hex(at, 8);
        });
    });
}

TYPED_TEST(BlockPrimitives, CountOperators)
{
    forEachBlock(40, [](const char* block) {
        for (std::size_t size = 0; size <= 40; ++size) {
            withOnly(block, 0, size, 0, [size](const char* at, char*) {
                const auto expected = static_cast<std::size_t>(std::count_if(at, at + size, isOperator));
                ASSERT_EQ(TypeParam::countOperators(at, size), expected) << hex(at, size);
            });
        }
    });
    // Every byte value in every lane of the steps of 64 bytes, with the
    // steps of 16 and the bytes after them.
    forEachBlock(144, [](const char* block) {
        for (const std::size_t size : {63, 64, 65, 79, 80, 127, 128, 129, 143, 144}) {
            withOnly(block, 0, size, 0, [size](const char* at, char*) {
                const auto expected = static_cast<std::size_t>(std::count_if(at, at + size, isOperator));
                ASSERT_EQ(TypeParam::countOperators(at, size), expected) << hex(at, size);
            });
        }
    });
    // Past 63 steps of 64 operators, or 255 of 16, more than a byte counts.
    for (const std::size_t size :
         {64 * 63 - 1, 64 * 63, 64 * 63 + 17, 64 * 127 + 3, 16 * 255 - 1, 16 * 255, 16 * 255 + 17, 16 * 511 + 3}) {
        const std::string operators(size, '/');
        withOnly(operators.data(), 0, size, 0,
                 [size](const char* at, char*) { EXPECT_EQ(TypeParam::countOperators(at, size), size); });
    }
}

TYPED_TEST(BlockPrimitives, OperandBitsBackward)
{
    forEachBlock(64, [](const char* block) {
        withOnly(block, 0, 64, 0, [](const char* at, char*) {
            Word expected = 0;
            for (unsigned i = 0; i < 64; ++i)
                expected |= Word{!isOperator(at[i])} << (63 - i);
            ASSERT_EQ(TypeParam::operandBitsBackward(at), expected) << hex(at, 64);
        });
    });
}

// The byte before the 16 counts too.
TYPED_TEST(BlockPrimitives, RunEntries)
{
    forEachBlock(16, [](const char* block) {
        withOnly(block - 1, 1, 17, 16, [](const char* at, char* out) {
            unsigned char expected[16];
            for (int i = 0; i < 16; ++i)
                expected[i] = static_cast<unsigned char>(codeOfByte(at[i]) + 4 * isOperator(at[i - 1]));
            const auto got = reinterpret_cast<unsigned char*>(out);
            TypeParam::runEntries(at, got);
            ASSERT_EQ(hex(got, 16), hex(expected, 16)) << hex(at - 1, 17);
        });
    });
}

// Each lane at every value 0-31, the others random: the packed bits as the
// contract gives them, and back. Packing stores 16 bytes; unpacking reads
// the 10 that hold the entries.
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
                withOnly(entries, 0, 16, 16, [&expected](const char* at, char* out) {
                    const auto packed = reinterpret_cast<unsigned char*>(out);
                    TypeParam::packEntries(reinterpret_cast<const unsigned char*>(at), packed);
                    ASSERT_EQ(hex(packed, 16), hex(expected, 16));
                });
                withOnly(expected, 0, 10, 16, [&entries](const char* at, char* out) {
                    const auto unpacked = reinterpret_cast<unsigned char*>(out);
                    TypeParam::unpackEntries(reinterpret_cast<const unsigned char*>(at), unpacked);
                    ASSERT_EQ(hex(unpacked, 16), hex(entries, 16));
                });
                if (this->HasFailure())
                    return;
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
            withOnly(bytes, 0, 16, 0, [&](const char* at, char*) {
                const auto copy = reinterpret_cast<const unsigned char*>(at);
                ASSERT_EQ(TypeParam::template anyAtLeast<16>(copy, least), std::any_of(copy, copy + 16, atLeast))
                    << hex(copy, 16) << " " << +least;
            });
            withOnly(bytes, 0, 64, 0, [&](const char* at, char*) {
                const auto copy = reinterpret_cast<const unsigned char*>(at);
                ASSERT_EQ(TypeParam::template anyAtLeast<64>(copy, least), std::any_of(copy, copy + 64, atLeast))
                    << hex(copy, 64) << " " << +least;
            });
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
        withOnly(nullptr, 0, 0, 16, [value](const char*, char* out) {
            TypeParam::fill16(out, static_cast<char>(value));
            ASSERT_EQ(hex(out, 16), hex(std::string(16, static_cast<char>(value)).data(), 16));
        });
    }
}

TYPED_TEST(BlockPrimitives, CloseOperators)
{
    forEachBlock(80, [](const char* block) {
        withOnly(block, 0, 80, 80, [](const char* at, char* out) {
            char expected[80];
            Word expectedOperands = 0;
            for (unsigned i = 0; i < 80; ++i) {
                expected[i] = isOperator(at[i]) ? ')' : at[i];
                if (i < 64)
                    expectedOperands |= Word{!isOperator(at[i])} << i;
            }
            ASSERT_EQ(TypeParam::closeOperators(at, out), expectedOperands) << hex(at, 80);
            ASSERT_EQ(hex(out, 80), hex(expected, 80));
        });
    });
}

// Every byte value in every lane of words of 0 to 40 bytes: the first blank,
// tab, line feed, vertical tab, form feed or carriage return, or the end;
// then a space at every place of a long word and none in it.
TYPED_TEST(BlockPrimitives, FindSpace)
{
    forEachBlock(40, [&](const char* block) {
        for (std::size_t size = 0; size <= 40; ++size) {
            withOnly(block, 0, size, 0, [&](const char* at, char*) {
                const char* const expected = std::find_if(at, at + size, isWhitespace);
                ASSERT_EQ(TypeParam::findSpace(at, at + size) - at, expected - at) << hex(at, size);
            });
        }
    });
    std::string word(16 * 20 + 7, 'x');
    for (std::size_t place = 0; place <= word.size(); ++place) {
        std::string spaced = word;
        if (place < word.size())
            spaced[place] = ' ';
        withOnly(spaced.data(), 0, spaced.size(), 0, [&](const char* at, char*) {
            ASSERT_EQ(TypeParam::findSpace(at, at + spaced.size()) - at, static_cast<std::ptrdiff_t>(place));
        });
    }
}

// What scanWord gives for the `size` bytes at `at`: findSpace's byte, and
// the operators before it added to the count it is handed.
template <typename Set>
void expectScan(const char* at, std::size_t size)
{
    const char* const space = std::find_if(at, at + size, isWhitespace);
    std::size_t operators = 7;
    ASSERT_EQ(Set::scanWord(at, at + size, operators) - at, space - at) << hex(at, size);
    ASSERT_EQ(operators, 7 + static_cast<std::size_t>(std::count_if(at, space, isOperator))) << hex(at, size);
}

// Every byte value in every lane of two groups of 64 bytes, which the SSE2
// body takes at a time, in words of the sizes around them; then long words
// whose count of operators per lane passes a byte's range, with a space at
// the edges of the groups and with none.
TYPED_TEST(BlockPrimitives, ScanWord)
{
    forEachBlock(128, [](const char* block) {
        for (const std::size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 100, 127, 128})
            withOnly(block, 0, size, 0, [size](const char* at, char*) { expectScan<TypeParam>(at, size); });
    });
    std::mt19937_64 random(64);
    for (const std::size_t size : {64 * 63 - 1, 64 * 63, 64 * 63 + 1, 64 * 64, 64 * 126 + 1, 16 * 512}) {
        for (const bool mixed : {false, true}) {
            std::string word(size, '/');
            if (mixed)
                for (char& c : word)
                    c = "+-*/ab"[random() % 6];
            // Each group's first two bytes and its last, then no space at all.
            std::vector<std::size_t> places;
            for (std::size_t place = 0; place < size; place += place % 64 == 1 ? 62 : 1)
                places.push_back(place);
            places.push_back(size);
            for (const std::size_t place : places) {
                std::string spaced = word;
                if (place < size)
                    spaced[place] = "\t\n\v\f\r "[place % 6];
                withOnly(spaced.data(), 0, size, 0, [size](const char* at, char*) { expectScan<TypeParam>(at, size); });
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
}

} // namespace
