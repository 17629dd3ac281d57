// The dialogue run in this process, on descriptors the test controls: what a
// failing standard output leaves behind, mid-result.
#include "dialogue.hpp"
#include "files.hpp"
#include "shapes.hpp"

#include <postfix_to_infix.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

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
    reader.join();
    ::close(ends[1]);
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
        if (pti::isOperator(c))
            continue;
        const bool space = c == ' ' || (byte >= 9 && byte <= 13);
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

} // namespace
