// The writer thread of the dialogue: pieces arrive whole and in order, and a
// failed write stops it and is reported.
#include "files.hpp"
#include "piece_writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

TEST(PieceWriter, WritesEveryPieceInOrder)
{
    const int output = files::memoryFile("stdout");
    std::string expected;
    {
        PieceWriter writer(output, 1000);
        for (int i = 0; i < 2000; ++i) {
            // Heads and tails of every size up to the capacity, empty ones too.
            const std::string head(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26));
            const std::string tail(static_cast<std::size_t>(i * 37 % 994), static_cast<char>('0' + i % 10));
            ASSERT_TRUE(writer.put(head, tail));
            expected += head + tail;
        }
        EXPECT_EQ(writer.finish(), 0);
        EXPECT_EQ(writer.finish(), 0); // and again, as the destructor does
    }
    EXPECT_EQ(files::readAll(output), expected);
    ::close(output);
}

TEST(PieceWriter, StopsAtAFailedWriteAndReportsIt)
{
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]); // no reader: every write fails with EPIPE
    PieceWriter writer(ends[1], 16);
    bool accepted = true;
    for (int i = 0; i < 100 && accepted; ++i)
        accepted = writer.put("", "piece");
    EXPECT_FALSE(accepted) << "the failure never reached the writer's caller";
    EXPECT_EQ(writer.finish(), EPIPE);
    ::close(ends[1]);
}

} // namespace
