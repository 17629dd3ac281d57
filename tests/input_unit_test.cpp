// readInput in this process: which path a descriptor takes, and the word and
// operator count that the mapped path finds.
#include "files.hpp"
#include "input.hpp"
#include "mapped_conversion.hpp"
#include "shapes.hpp"

#include <postfix_to_infix.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A regular file is mapped from wherever its offset stands, inside a page or
// on one, and the word is found and its operators counted in the mapping.
TEST(Input, MapsARegularFileFromItsOffset)
{
    const std::string word = "ab+c*" + std::string(9000, 'd') + std::string(8999, '-');
    const std::size_t operators = static_cast<std::size_t>(std::count_if(word.begin(), word.end(), pti::isOperator));
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{4095},
                                     std::size_t{4096}, std::size_t{4097}, std::size_t{70'000}}) {
        const std::string contents = std::string(offset, 'x') + " \n" + word + "\n" + std::string(70'000, 'z');
        const int fd = files::memoryFile("input", contents);
        ASSERT_EQ(::lseek(fd, static_cast<off_t>(offset), SEEK_SET), static_cast<off_t>(offset));
        Input in;
        ASSERT_EQ(readInput(fd, in), 0) << offset;
        EXPECT_TRUE(in.mapped()) << offset;
        EXPECT_TRUE(in.word() == word) << offset;
        EXPECT_EQ(in.operators(), operators) << offset;
        ::close(fd);
    }
}

// The scan from the front on threads, in blocks of 2 MiB, finds what the
// scan on one thread finds: the word, its operators, and where the reads
// leave the offset, for a word that ends just before, at and after a
// block's end or a read's, or the file's, after blanks or after an offset
// inside a page, and followed by more of the file than it holds.
TEST(Input, ScansAFileOnThreadsAsOnOne)
{
    constexpr std::size_t block = std::size_t{2} << 20;
    const std::string tail(3 * block, 'z');
    struct Layout {
        std::size_t offset;
        std::size_t blanks;
        std::size_t length; // of the word
        bool tail;
    };
    std::vector<Layout> layouts;
    for (const std::size_t length : {5 * block - 1, 5 * block, 5 * block + 1, 5 * block + (1 << 16), 6 * block - 3})
        for (const bool withTail : {true, false})
            layouts.push_back({0, 0, length, withTail});
    layouts.push_back({4097, 5, 5 * block - 4097 - 5, true}); // its end at a block's from the file's start
    layouts.push_back({100, 2 * block + 7, 5 * block, true}); // blanks across blocks
    for (const Layout& l : layouts) {
        std::string word = shapes::generate("random", l.length % 2 == 1 ? l.length : l.length - 1);
        if (word.size() < l.length)
            word += 'q'; // a word of even length: left over operands are a word too
        const std::string contents =
            std::string(l.offset, 'x') + std::string(l.blanks, ' ') + word + (l.tail ? "\n" + tail : "");
        const std::string where = std::to_string(l.offset) + " + " + std::to_string(l.blanks) + " blanks + " +
                                  std::to_string(l.length) + (l.tail ? " and a tail" : "");
        const auto scanned = [&](unsigned threads, Input& in, off_t& after) {
            const int fd = files::memoryFile("input", contents);
            ASSERT_EQ(::lseek(fd, static_cast<off_t>(l.offset), SEEK_SET), static_cast<off_t>(l.offset));
            ASSERT_EQ(readInput(fd, in, threads), 0) << where;
            after = ::lseek(fd, 0, SEEK_CUR);
            ::close(fd);
        };
        Input one;
        Input four;
        off_t afterOne = -1;
        off_t afterFour = -1;
        scanned(1, one, afterOne);
        scanned(4, four, afterFour);
        EXPECT_TRUE(four.mapped()) << where;
        EXPECT_EQ(four.word().size(), word.size()) << where;
        EXPECT_TRUE(four.word() == one.word()) << where;
        EXPECT_EQ(four.operators(), one.operators()) << where;
        EXPECT_EQ(one.operators(), static_cast<std::size_t>(std::count_if(word.begin(), word.end(), pti::isOperator)))
            << where;
        EXPECT_EQ(afterFour, afterOne) << where;
    }
}

// A pipe is read, as is a file with nothing left after its offset, or no
// more than one read of 64 KiB.
TEST(Input, ReadsWhatIsNotAFileLeft)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_TRUE(files::writeAll(ends[1], " ab+ c"));
    ::close(ends[1]);
    Input fromPipe;
    ASSERT_EQ(readInput(ends[0], fromPipe), 0);
    EXPECT_FALSE(fromPipe.mapped());
    EXPECT_EQ(fromPipe.word(), "ab+");
    ::close(ends[0]);

    const int fd = files::memoryFile("input", "ab+");
    ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
    Input atEnd;
    ASSERT_EQ(readInput(fd, atEnd), 0);
    EXPECT_FALSE(atEnd.mapped());
    EXPECT_EQ(atEnd.word(), "");
    ::close(fd);

    for (const std::size_t left : {std::size_t{1}, std::size_t{1} << 16}) {
        const int small = files::memoryFile("input", std::string(left, 'a'));
        Input whole;
        ASSERT_EQ(readInput(small, whole), 0);
        EXPECT_FALSE(whole.mapped()) << left;
        EXPECT_EQ(whole.word().size(), left);
        ::close(small);
    }
}

// The conversion of a mapped word, letting go of the text and the record
// behind the passes a page at a time: the result is the same, on every
// shape, with a piece of one byte or of many, and after left-over operands.
TEST(MappedConversion, LetsGoBehindThePassesAndConvertsTheSame)
{
    constexpr std::size_t page = 4096;
    for (const char* shape : {"left", "right", "balanced", "random"}) {
        const std::string word = shapes::generate(shape, 200'001);
        for (const std::string& lead : {std::string(), std::string(9000, 'o')}) {
            const std::string expected = shapes::infixByTree(word);
            const int fd = files::memoryFile("input", "\n" + lead + word + "\n");
            Input in;
            ASSERT_EQ(readInput(fd, in), 0);
            ASSERT_TRUE(in.mapped());
            for (const std::size_t pieceSize : {std::size_t{1} << 16, std::size_t{1} << 20}) {
                MappedConversion conversion(in, pieceSize);
                conversion.setSteps(page, page);
                std::string result;
                const std::function<bool(std::string_view)> write = [&](std::string_view piece) {
                    result += piece;
                    return true;
                };
                bool written = false;
                EXPECT_TRUE(in.guarded([&] { written = conversion.run(write); }));
                EXPECT_TRUE(written);
                EXPECT_FALSE(conversion.changed());
                EXPECT_EQ(result.size(), expected.size()) << shape << ", " << lead.size() << " left over";
                EXPECT_TRUE(result == expected) << shape << ", " << lead.size() << " left over";
            }
            ::close(fd);
        }
    }
}

} // namespace
