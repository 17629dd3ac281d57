// The dialogue run in this process, on descriptors the test controls: what a
// failing standard output leaves behind, mid-result, and memory that runs
// out, acted out here so that the sanitizers see these paths too.
#include "alphabet.hpp"
#include "dialogue.hpp"
#include "files.hpp"
#include "shapes.hpp"

#include <postfix_to_infix.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// While set, every array that is allocated with new[] is refused: the memory
// for the conversion has run out.
bool refuseArrays = false;

} // namespace

void* operator new[](std::size_t size)
{
    if (refuseArrays)
        throw std::bad_alloc();
    return ::operator new(size);
}

void operator delete[](void* block) noexcept
{
    ::operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    ::operator delete(block);
}

namespace {

// A reader that takes the first `limit` bytes of a result of several pieces
// and then goes: the dialogue's next write fails with EPIPE (SIGPIPE is
// ignored here), which it reports once, after what it had written.
TEST(Dialogue, ReportsAWriteThatFailsPartWayOnce)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::string word = shapes::generate("random", 2'000'001);
    const std::string expected = "Enter postfix expression: \nInfix expression: " + shapes::infixByTree(word) + "\n";
    const int input = files::memoryFile("stdin", word);
    const int errors = files::memoryFile("stderr");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);

    constexpr std::size_t limit = 1'000'000;
    std::string received;
    std::thread reader([&] {
        char buffer[1 << 16];
        while (received.size() < limit) {
            const ssize_t n = ::read(ends[0], buffer, std::min(sizeof buffer, limit - received.size()));
            if (n <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(ends[0]);
    });
    const int status = runDialogue(input, ends[1], errors);
    // Closed before the join: a dialogue that stopped short of the limit
    // leaves the reader at the end of the pipe, not waiting for more.
    ::close(ends[1]);
    reader.join();
    ::close(input);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(files::readAll(errors), "postfix-to-infix: write error: Broken pipe\n");
    ASSERT_EQ(received.size(), limit);
    EXPECT_TRUE(expected.compare(0, limit, received) == 0) << "standard output is not a prefix of the result";
    ::close(errors);
}

// Every byte value in the middle of a long word, where the word is searched
// for its end many bytes at a time: a blank, tab, line feed,
// vertical tab, form feed or carriage return ends the word there; any other
// byte is part of it.
TEST(Dialogue, EndsALongWordAtWhitespaceOnly)
{
    std::string chain = "ab+";
    std::string chainInfix = "(a+b)";
    for (int i = 0; i < 20; ++i) {
        chain += "c-";
        chainInfix = "(" + chainInfix + "-c)";
    }
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        if (alphabet::isOperator(c))
            continue;
        const bool space = alphabet::isWhitespace(c);
        // Within the word, the byte is an operand that begins the last expression.
        std::string expected = "Enter postfix expression: \nInfix expression: ";
        std::string word = chain + c + "d+";
        if (space) {
            expected += chainInfix;
        } else {
            expected += std::string(12, '(') + '(' + c + "+d)";
        }
        for (int i = 0; i < 12; ++i) {
            word += "e*";
            if (!space)
                expected += "*e)";
        }
        expected += '\n';
        const int input = files::memoryFile("stdin", word + '\n');
        const int output = files::memoryFile("stdout");
        const int errors = files::memoryFile("stderr");
        EXPECT_EQ(runDialogue(input, output, errors), 0) << "byte " << byte;
        EXPECT_EQ(files::readAll(output), expected) << "byte " << byte;
        ::close(input);
        ::close(output);
        ::close(errors);
    }
}

// What runDialogue leaves on its three descriptors.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The dialogue on a file that holds `contents`, followed by a hole up to
// `fileSize` bytes when that is larger, opened at `offset`.
Outcome fromFile(const std::string& contents, std::size_t offset = 0, std::size_t fileSize = 0)
{
    const int input = files::memoryFile("stdin", contents);
    if (fileSize > contents.size()) {
        EXPECT_EQ(::ftruncate(input, static_cast<off_t>(fileSize)), 0);
    }
    EXPECT_EQ(::lseek(input, static_cast<off_t>(offset), SEEK_SET), static_cast<off_t>(offset));
    const int output = files::memoryFile("stdout");
    const int errors = files::memoryFile("stderr");
    Outcome outcome{runDialogue(input, output, errors), files::readAll(output), files::readAll(errors)};
    ::close(input);
    ::close(output);
    ::close(errors);
    return outcome;
}

const std::string prompt = "Enter postfix expression: \n";

// Each test restores the word's buffer to any size.
class UnderAMemoryLimit : public testing::Test {
protected:
    void TearDown() override
    {
        largestWordBuffer = SIZE_MAX;
        refuseArrays = false;
    }
};

// A file's word is read into one buffer of the size of what is left of the
// file from where it is open; a buffer grown by doubling from 64 KiB would
// need 4 MiB for it, and one of the whole file's size 5 MB.
TEST_F(UnderAMemoryLimit, ReadsAFileIntoABufferOfItsSize)
{
    const std::string word = shapes::generate("random", 3'000'001);
    const std::string expected = prompt + "Infix expression: " + shapes::infixByTree(word) + "\n";
    largestWordBuffer = 3'500'000;
    for (const std::size_t passed : {std::size_t{0}, std::size_t{2'000'000}}) {
        const Outcome outcome = fromFile(std::string(passed, '+') + word, passed);
        EXPECT_EQ(outcome.err, "") << passed << " bytes passed";
        EXPECT_EQ(outcome.status, 0) << passed << " bytes passed";
        EXPECT_TRUE(outcome.out == expected) << passed << " bytes passed"; // no diff of megabytes
    }
}

// When the buffer of the file's size is refused, the word is read into a
// small one that grows, as from a pipe: enough for a short word at the start
// of a file far too large; not for a long one.
TEST_F(UnderAMemoryLimit, FallsBackToAGrowingBuffer)
{
    largestWordBuffer = std::size_t{64} << 20;
    const Outcome fits = fromFile("ab+ ", 0, 100'000'000);
    EXPECT_EQ(fits.err, "");
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.out, prompt + "Infix expression: (a+b)\n");

    largestWordBuffer = std::size_t{1} << 20;
    const Outcome refused = fromFile(shapes::generate("left", 3'000'001));
    EXPECT_EQ(refused.err, "postfix-to-infix: memory exhausted\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, prompt);
}

// The word is read and good, and the conversion's memory is refused.
TEST_F(UnderAMemoryLimit, ReportsTheConversionsMemoryExhausted)
{
    refuseArrays = true;
    const Outcome outcome = fromFile("ab+c*\n");
    refuseArrays = false;
    EXPECT_EQ(outcome.err, "postfix-to-infix: memory exhausted\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, prompt);
}

} // namespace
