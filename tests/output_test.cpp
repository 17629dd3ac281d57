#include "output.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

struct Step {
    std::vector<std::string> pieces;
    std::size_t written;
};

void PrintTo(const Step& step, std::ostream* os)
{
    *os << step.written << " bytes of " << testing::PrintToString(step.pieces);
}

class SkipWritten : public testing::TestWithParam<Step> {};

// What is left to write after a partial writev is exactly the bytes past
// those written, whatever piece they end in.
TEST_P(SkipWritten, LeavesTheBytesNotYetWritten)
{
    auto [pieces, written] = GetParam();
    std::vector<iovec> vector;
    std::string all;
    for (auto& piece : pieces) {
        vector.push_back({piece.data(), piece.size()});
        all += piece;
    }
    iovec* const end = vector.data() + vector.size();
    const iovec* next = skipWritten(vector.data(), end, written);
    std::string left;
    for (; next != end; ++next) {
        left.append(static_cast<const char*>(next->iov_base), next->iov_len);
    }
    EXPECT_EQ(left, all.substr(written));
}

INSTANTIATE_TEST_SUITE_P(Partial, SkipWritten,
                         testing::Values(Step{{"abc", "", "defg"}, 0}, // nothing yet
                                         Step{{"abc", "", "defg"}, 2}, // inside the first piece
                                         Step{{"abc", "", "defg"}, 3}, // at its end, past the empty one
                                         Step{{"abc", "", "defg"}, 5}, // across a piece
                                         Step{{"abc", "", "defg"}, 7}, // everything
                                         Step{{"", "ab"}, 0},          // an empty piece first
                                         Step{{"ab", "c"}, 3}));

// The first piece left is never one that is already written whole.
TEST(SkipWritten, StopsAtTheFirstPieceWithBytesLeft)
{
    std::string a = "abc";
    std::string b = "de";
    iovec pieces[] = {{a.data(), a.size()}, {b.data(), b.size()}};
    EXPECT_EQ(skipWritten(pieces, pieces + 2, 3), pieces + 1);
    EXPECT_EQ(pieces[1].iov_len, 2u);
    EXPECT_EQ(skipWritten(pieces, pieces + 2, 5), pieces + 2);
}

} // namespace
