// The program on a regular file, which it reads where it lies: the word at
// every kind of place in the file's pages, the offset it leaves for the next
// reader, and a file cut short or rewritten while the program runs.
#include "files.hpp"
#include "overcounted_words.hpp"
#include "program.hpp"
#include "shapes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string prompt = "Enter postfix expression: \n";
const std::string label = "Infix expression: ";

// A file in the temporary directory, removed at the end of the test: a real
// file, as a user's is, read by the program through its own descriptor.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& contents)
    {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr ? dir : "/tmp") + "/pti-input.XXXXXX";
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0 || !files::writeAll(fd_, contents))
            throw std::runtime_error("cannot write " + path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

struct Finished {
    std::string out;
    std::string err;
    int exitStatus = -1;
    int signal = 0;
    off_t offset = -1; // of the file, shared with the program, after it ended
};

std::vector<std::string> commandLine()
{
    std::vector<std::string> words;
    if (const char* launcher = std::getenv("PTI_LAUNCHER")) { // valgrind, in CI
        std::istringstream split(launcher);
        for (std::string word; split >> word;)
            words.push_back(word);
    }
    words.push_back(PTI_PROGRAM);
    return words;
}

// Starts the program with the file open on `input` (at its offset) as
// standard input, `output` as standard output and `errors` as standard error.
pid_t start(int input, int output, int errors, unsigned cpus = 0)
{
    const cpu_set_t on = program::firstCpus(cpus);
    std::vector<std::string> words = commandLine();
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        ::sched_setaffinity(0, sizeof on, &on);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (child < 0)
        throw std::runtime_error("fork failed");
    return child;
}

void finish(pid_t child, Finished& run)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
}

// That the program, which wrote its errors to `err`, ended as a changed
// input file ends it: one line, exit status 1, no signal.
void expectReportedChanged(int err, const Finished& run)
{
    EXPECT_EQ(files::readAll(err), "postfix-to-infix: the input file changed while it was read\n");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.signal, 0);
}

// The program on `contents` as a file found open at `offset`, on the first
// `cpus` CPUs (0: all of them).
Finished runOnFile(const std::string& contents, std::size_t offset, unsigned cpus = 0)
{
    const TemporaryFile file(contents);
    if (::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
        throw std::runtime_error("lseek failed");
    const int out = files::memoryFile("stdout");
    const int err = files::memoryFile("stderr");
    Finished run;
    finish(start(file.fd(), out, err, cpus), run);
    run.out = files::readAll(out);
    run.err = files::readAll(err);
    run.offset = ::lseek(file.fd(), 0, SEEK_CUR);
    ::close(out);
    ::close(err);
    return run;
}

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Where reads of 64 KiB from `offset` leave a file's offset when they stop
// at the first one that holds the end of the first word (or at the end of
// the file): what a program that reads its input does.
std::size_t offsetAfterReads(const std::string& contents, std::size_t offset)
{
    constexpr std::size_t readSize = 1 << 16;
    bool inWord = false;
    for (std::size_t at = offset; at < contents.size(); at += readSize) {
        const std::size_t end = std::min(contents.size(), at + readSize);
        for (std::size_t i = at; i < end; ++i) {
            if (!isSpace(contents[i]))
                inWord = true;
            else if (inWord)
                return end;
        }
    }
    return contents.size();
}

struct Placement {
    const char* name;
    std::size_t offset; // where the program finds the file open
    std::size_t before; // blanks between the offset and the word
    std::size_t length; // of the word, odd
    std::string after;  // what follows the word
};

void PrintTo(const Placement& placement, std::ostream* os)
{
    *os << placement.name;
}

class PlacementTest : public testing::TestWithParam<Placement> {};

// A left chain of `length` bytes at `offset + before` in a file whose bytes
// before it are another word (which the program must not see) and the
// blanks; converted whole, with the offset left where the reads leave it.
// On one CPU, and on all there are: standard output is a regular file, so
// that the result of a mapped word is placed from its end on one, and on
// threads for a large word on three or more.
TEST_P(PlacementTest, ConvertsTheWordAndLeavesTheOffsetOfTheReads)
{
    const Placement& p = GetParam();
    const std::string word = shapes::generate("left", p.length);
    std::string contents(p.offset, '+');
    if (p.offset > 0)
        contents.back() = '\n';
    contents += std::string(p.before, p.before % 3 == 0 ? ' ' : '\n') + word + p.after;
    for (const unsigned cpus : {1u, 0u}) {
        const Finished run = runOnFile(contents, p.offset, cpus);
        EXPECT_EQ(run.err, "") << cpus << " CPUs";
        EXPECT_EQ(run.exitStatus, 0) << cpus << " CPUs";
        EXPECT_TRUE(run.out == prompt + label + shapes::infixByTree(word) + "\n") << "the output differs, " << cpus;
        EXPECT_EQ(run.offset, static_cast<off_t>(offsetAfterReads(contents, p.offset))) << cpus << " CPUs";
    }
}

constexpr std::size_t page = 4096;
constexpr std::size_t largePage = std::size_t{2} << 20;

// A file with no more than 64 KiB left is read, a larger one mapped: the
// first rows are read, and the offset is the same either way.
const Placement placements[] = {
    {"AtTheFilesStart", 0, 0, 5, "\nrest\n"},
    {"AfterBlanksPastAPage", 10, page + 7, 101, " rest"},
    {"InsideAPage", 100, 0, 70'001, "\nrest\n"},
    {"AtAPageBoundary", page, 0, 70'001, "\nrest\n"},
    {"AfterBlanksPastAPageMapped", 10, page + 7, 101, " " + std::string(70'000, 'r')},
    {"EndingAtAPage", 95, 0, 17 * page - 95, "\nrest\n"},
    {"EndingAtAPageWithoutEndOfLine", 95, 0, 17 * page - 95, ""},
    {"EndingAtALargePage", 4, 1, largePage - 5, "\nrest\n"},
    {"EndingAtALargePageAtTheFilesEnd", 4, 1, largePage - 5, ""},
    {"EndingOneBytePastALargePage", 0, 2, largePage - 1, "\n"},
    {"WithoutEndOfLine", 0, 0, 70'001, ""},
    {"EndingAtTheLastByteOfARead", 0, 0, (1 << 16) - 1, "\nrest\n"},
    {"EndingAtARead", 0, 1, (1 << 16) - 1, "\nrest\n"},
    {"EndingAtAReadAfterAnEarlierReader", 70'000, 1, (1 << 16) - 1, " rest"},
    {"SpanningReadsAfterAnEarlierReader", 70'001, 3, 300'001, "\n" + std::string(200'000, 'r')},
    {"WithBlanksOfMoreThanARead", 1, 150'000, 3, "\n"},
};

INSTANTIATE_TEST_SUITE_P(Program, PlacementTest, testing::ValuesIn(placements),
                         [](const testing::TestParamInfo<Placement>& test) { return std::string(test.param.name); });

// An empty file, one of blanks only, and a file read to its end by an
// earlier reader have no word: the program says so, and the offset stays
// at the end.
TEST(Program, OnAFileWithoutAWordLeavesTheOffsetAtTheEnd)
{
    const struct {
        std::string contents;
        std::size_t offset;
    } cases[] = {{"", 0}, {std::string(100'000, ' '), 0}, {" \n\t", 1}, {"ab+\n", 4}, {"ab+", 3}};
    for (const auto& c : cases) {
        const Finished run = runOnFile(c.contents, c.offset);
        EXPECT_EQ(run.err, "postfix-to-infix: no postfix expression was entered\n") << c.contents.size();
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.offset, static_cast<off_t>(c.contents.size())) << c.contents.size();
    }
}

// A word that the program has begun to write when the file is cut to
// nothing by another process: its standard output, a pipe, holds far less
// than the result, so the program waits in a write while the file is cut,
// and its next read of the word fails. One line on standard error, exit
// status 1, and what was written stays written.
// On one CPU the cut is met by the calling thread, and on several by the
// forward pass's workers.
class CutShortTest : public testing::TestWithParam<unsigned> {};

TEST_P(CutShortTest, ReportsAFileCutShortWhileItRuns)
{
    if (GetParam() > 1 && program::usableCpus() < 2)
        GTEST_SKIP() << "the test runs on one CPU";
    if (const char* launcher = std::getenv("PTI_LAUNCHER");
        launcher != nullptr && std::string_view(launcher).find("qemu-s390x") != std::string_view::npos)
        GTEST_SKIP() << "qemu-s390x hands a SIGBUS handler the faulting address with its two 32-bit halves "
                        "swapped, so the program cannot tell that the fault is in its mapping";
    std::signal(SIGPIPE, SIG_IGN);
    const std::string word = shapes::generate("balanced", 8'000'001);
    const TemporaryFile file(word + "\n");
    ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int err = files::memoryFile("stderr");
    const pid_t child = start(file.fd(), ends[1], err, GetParam());
    ::close(ends[1]);

    // Once the label has come, the program is in the result's first write.
    std::string out;
    char buffer[1 << 16];
    while (out.size() < prompt.size() + label.size()) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(::ftruncate(file.fd(), 0), 0);
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    Finished run;
    finish(child, run);
    expectReportedChanged(err, run);
    const std::string expected = prompt + label + shapes::infixByTree(word) + "\n";
    EXPECT_LT(out.size(), expected.size());
    EXPECT_TRUE(expected.compare(0, out.size(), out) == 0) << "what was written is not a prefix of the result";
    ::close(err);
}

INSTANTIATE_TEST_SUITE_P(Program, CutShortTest, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<unsigned>& cpus) {
                             return std::to_string(cpus.param) + (cpus.param == 1 ? "CPU" : "CPUs");
                         });

// On one CPU, with standard output a regular file, the result is written
// from its end as the word is read backward, its first piece at the far end
// of the file: a file cut to nothing once that piece is there is met by the
// rest of the read. One line on standard error, exit status 1, and the file
// holds what it held before the result. A run that ends before the test
// has cut the file is run again, on a fresh file.
TEST(Program, ReportsAFileCutShortWhileItsResultIsPlacedFromTheEnd)
{
    if (const char* launcher = std::getenv("PTI_LAUNCHER");
        launcher != nullptr && std::string_view(launcher).find("qemu-s390x") != std::string_view::npos)
        GTEST_SKIP() << "qemu-s390x hands a SIGBUS handler the faulting address with its two 32-bit halves "
                        "swapped, so the program cannot tell that the fault is in its mapping";
    const std::string word = shapes::generate("balanced", 16'000'001);
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "every run ended before the file was cut";
        const TemporaryFile file(word + "\n");
        ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
        const TemporaryFile output("");
        const int err = files::memoryFile("stderr");
        const pid_t child = start(file.fd(), output.fd(), err, 1);
        // The prompt and its end-of-line come first, and then the result's
        // last piece, far past them.
        struct stat status {};
        siginfo_t ended{};
        while (::fstat(output.fd(), &status) == 0 && static_cast<std::size_t>(status.st_size) <= prompt.size()) {
            ended.si_pid = 0;
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
            if (ended.si_pid != 0)
                break;
        }
        ASSERT_EQ(::ftruncate(file.fd(), 0), 0);
        Finished run;
        finish(child, run);
        ASSERT_EQ(::lseek(output.fd(), 0, SEEK_SET), 0);
        const std::string out = files::readAll(output.fd());
        if (run.exitStatus == 0 && out == prompt + label + shapes::infixByTree(word) + "\n") {
            ::close(err);
            continue; // converted whole before the cut
        }
        expectReportedChanged(err, run);
        EXPECT_TRUE(out == prompt) << "the file holds " << out.size() << " bytes, not the prompt alone";
        ::close(err);
        return;
    }
}

// Reads the pipe end `from` into `out` until it holds `size` bytes or more.
void readAtLeast(int from, std::string& out, std::size_t size)
{
    char buffer[1 << 16];
    while (out.size() < size) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the program's output ended early");
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads the pipe end `from` into `out` until its other end is closed.
void readToEnd(int from, std::string& out)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// A word rewritten in place, at the same size, once the program is in its
// forward pass: the label comes with the result's first piece, once the
// backward pass has recorded every operand's field, and past what the test
// has read the program can have written no more than its pipe holds (1 MiB,
// as the program grows it) and two pieces of 256 KiB, so that it is still
// far from the word's end when the word's last bytes are rewritten. With more
// operands there than the record has fields for, the forward pass stops
// before it reads a field past the record; with fewer, it finds fields left
// over at the end. Either way: one line on standard error, exit status 1,
// and what was written stays written, a start of the result of the word as
// it was (the rewritten bytes lie in the result's last piece, which the
// program never writes).
TEST(Program, ReportsAWordRewrittenBetweenItsTwoPasses)
{
    std::signal(SIGPIPE, SIG_IGN);
    constexpr std::size_t length = 4'000'001;
    const struct {
        const char* name;
        std::string word;
        std::string rewritten; // the word's new end
    } cases[] = {
        {"the last operator an operand", shapes::generate("left", length), "z"},
        {"the last 1,000 bytes of a left chain operands", shapes::generate("left", length), std::string(1000, 'z')},
        {"the last 100 operators of a right chain operands", shapes::generate("right", length), std::string(100, 'z')},
        // Fewer operands: fields are left over at the end.
        {"the last 1,000 bytes of a left chain operators", shapes::generate("left", length), std::string(1000, '+')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFile file(c.word + "\n");
        ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const int err = files::memoryFile("stderr");
        const pid_t child = start(file.fd(), ends[1], err);
        ::close(ends[1]);

        std::string out;
        readAtLeast(ends[0], out, prompt.size() + label.size());
        ASSERT_EQ(out.compare(0, prompt.size() + label.size(), prompt + label), 0);
        const auto at = static_cast<off_t>(c.word.size() - c.rewritten.size());
        ASSERT_EQ(::pwrite(file.fd(), c.rewritten.data(), c.rewritten.size(), at),
                  static_cast<ssize_t>(c.rewritten.size()));
        readToEnd(ends[0], out);
        ::close(ends[0]);
        Finished run;
        finish(child, run);
        expectReportedChanged(err, run);
        const std::string expected = prompt + label + shapes::infixByTree(c.word) + "\n";
        EXPECT_LT(out.size(), expected.size());
        EXPECT_TRUE(expected.compare(0, out.size(), out) == 0) << "what was written is not a start of the result";
        ::close(err);
    }
}

// The program's standard output a pipe with room for the prompt and not a
// byte more: the program then waits in writing the end-of-line that follows
// the word, after the scan from the front that found the word and counted its
// operators, and before the backward pass. The scan ends by setting the
// offset of the file, which the test shares: once it has moved, the test
// rewrites the word in place, at the same size, and then reads the pipe. The
// new word is valid, so that a program that read it afresh would convert it;
// this one finds that it does not match what the scan counted, and says so,
// having written nothing past the end-of-line.
TEST(Program, ReportsAWordRewrittenBeforeItsBackwardPass)
{
    std::signal(SIGPIPE, SIG_IGN);
    constexpr std::size_t length = 400'001;
    const std::string operands(length, 'z'); // no operator to count
    const auto replaced = [](std::string word, std::size_t at, const std::string& part) {
        return word.replace(at, part.size(), part);
    };
    const std::string carrying = overcounted::carrying();
    const std::string longCounts = overcounted::longCounts();
    const std::string deep = overcounted::spilledLongCounts();
    const std::string left = shapes::generate("left", length);
    const struct {
        const char* name;
        std::string word;
        std::string rewritten;
    } cases[] = {
        // More operands in the first block than the record has fields left
        // for: the backward pass stops there, and the word is found valid.
        {"operands in place of a left chain's first 41 bytes", left, replaced(left, 0, std::string(41, 'z'))},
        // Operators where the scan counted none, in a word of operands: the
        // carries, the long counts and those of the spilled levels have room
        // for what was counted, and the backward pass stops where one of
        // them would go past it.
        {"a level that carries", operands, replaced(operands, length - carrying.size(), carrying)},
        {"thirty long counts", operands, replaced(operands, length - longCounts.size(), longCounts)},
        {"spilled levels with long counts", operands, replaced(operands, length - deep.size(), deep)},
    };
    const std::string promptAlone = prompt.substr(0, prompt.size() - 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.word.size(), c.rewritten.size());
        const TemporaryFile file(c.word + "\n");
        ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        // A pipe of one page (the least that Linux gives, whatever its page
        // size), filled but for the prompt: Linux puts a write that fits in
        // the room left in the last page there, even when no page is free,
        // so the prompt fills the pipe, and the end-of-line waits.
        ASSERT_GT(::fcntl(ends[1], F_SETPIPE_SZ, 1), 0);
        const auto capacity = static_cast<std::size_t>(::fcntl(ends[1], F_GETPIPE_SZ));
        const std::string filler(capacity - promptAlone.size(), '#');
        ASSERT_TRUE(files::writeAll(ends[1], filler));
        const int err = files::memoryFile("stderr");
        const pid_t child = start(file.fd(), ends[1], err);
        ::close(ends[1]);

        // The offset moves once the scan has found the word's end.
        siginfo_t ended{};
        while (::lseek(file.fd(), 0, SEEK_CUR) == 0) {
            ended.si_pid = 0;
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
            ASSERT_EQ(ended.si_pid, 0) << "the program ended before its scan did";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(::pwrite(file.fd(), c.rewritten.data(), c.rewritten.size(), 0),
                  static_cast<ssize_t>(c.rewritten.size()));
        std::string out;
        readToEnd(ends[0], out);
        ::close(ends[0]);
        Finished run;
        finish(child, run);
        expectReportedChanged(err, run);
        EXPECT_TRUE(out == filler + prompt) << "the output is not the prompt and the end-of-line alone";
        ::close(err);
    }
}

// A result of several pieces through a pipe: the program grows the pipe to
// 1 MiB first, which takes the result in a quarter of the writes; a small
// one leaves it as it is.
TEST(Program, GrowsAPipeOnStandardOutputForALargeResult)
{
    std::signal(SIGPIPE, SIG_IGN);
    for (const std::size_t length : {std::size_t{5}, std::size_t{300'001}}) {
        const std::string word = shapes::generate("random", length);
        const TemporaryFile file(word);
        ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const int before = ::fcntl(ends[0], F_GETPIPE_SZ);
        const int err = files::memoryFile("stderr");
        const pid_t child = start(file.fd(), ends[1], err);
        ::close(ends[1]);
        std::string out;
        char buffer[1 << 16];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        Finished run;
        finish(child, run);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(out == prompt + label + shapes::infixByTree(word) + "\n") << length << " bytes";
        const int after = ::fcntl(ends[0], F_GETPIPE_SZ);
        if (length < (1 << 18))
            EXPECT_EQ(after, before) << length << " bytes";
        else
            EXPECT_GE(after, 1 << 20) << length << " bytes";
        ::close(ends[0]);
        ::close(err);
    }
}

} // namespace
