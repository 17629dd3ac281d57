#include "program.hpp"
#include "shapes.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;
using program::Input;
using program::Output;

const std::string prompt = "Enter postfix expression: ";
const std::string label = "Infix expression: ";

// The whole standard output of a dialogue whose result is `infix`.
std::string successfulOutput(const std::string& infix)
{
    return prompt + "\n" + label + infix + "\n";
}

std::string error(const std::string& message)
{
    return "postfix-to-infix: " + message + "\n";
}

// What a word that reaches the end of a line as long as a terminal passes
// (4095 bytes and the end-of-line) gives.
const std::string lineCut = error("the terminal passes at most 4095 characters of a line; "
                                  "enter a longer expression through a pipe or a file");

struct Dialogue {
    const char* name;
    std::string input;
    std::string out;
    std::string err;
    int exitStatus;
};

void PrintTo(const Dialogue& dialogue, std::ostream* os)
{
    *os << dialogue.name;
}

// Each dialogue runs twice: with standard input a pipe and a regular file.
class DialogueTest : public testing::TestWithParam<std::tuple<Dialogue, Input>> {};

TEST_P(DialogueTest, WholeOutputAndExitStatus)
{
    const auto& [dialogue, inputKind] = GetParam();
    const auto result = program::run({.input = dialogue.input, .inputKind = inputKind});
    EXPECT_EQ(result.out, dialogue.out);
    EXPECT_EQ(result.err, dialogue.err);
    EXPECT_EQ(result.exitStatus, dialogue.exitStatus);
    EXPECT_EQ(result.signal, 0);
}

const Dialogue dialogues[] = {
    {"OneLine", "ab+c-\n", successfulOutput("((a+b)-c)"), "", 0},
    {"WorkedExample", "ab+cd-*\n", successfulOutput("((a+b)*(c-d))"), "", 0},
    {"EmptyLinesAndIndent", "\n\n   ab+\n", successfulOutput("(a+b)"), "", 0},
    {"EveryWhitespaceSkipped", " \t\n\v\f\rab+\r\n", successfulOutput("(a+b)"), "", 0},
    {"OnlyTheFirstWord", "ab+ cd-\nxy*\n", successfulOutput("(a+b)"), "", 0},
    {"BlankEndsTheWord", "a b +\n", successfulOutput("a"), "", 0},
    {"TabEndsTheWord", "ab+\tc*\n", successfulOutput("(a+b)"), "", 0},
    {"EndOfInputEndsTheWord", "ab+c*", successfulOutput("((a+b)*c)"), "", 0},
    {"LeftoverEntriesDropped", "ab+c\n", successfulOutput("c"), "", 0},
    {"ControlAndHighBytesKept", "\x01\x7f+\0\xff-*\n"s, successfulOutput("((\x01+\x7f)*(\0-\xff))"s), "", 0},
    {"NoWordAtAll", "", prompt + "\n", error("no postfix expression was entered"), 1},
    {"OnlyWhitespace", "  \n\t\n", prompt + "\n", error("no postfix expression was entered"), 1},
    {"ShortOperator", "ab*+\n", prompt + "\n", error("operator '+' at position 4 has fewer than two operands"), 1},
    {"ShortOperatorFirst", "+ab\n", prompt + "\n", error("operator '+' at position 1 has fewer than two operands"), 1},
    {"LoneOperator", "  /\n", prompt + "\n", error("operator '/' at position 1 has fewer than two operands"), 1},
};

INSTANTIATE_TEST_SUITE_P(Program, DialogueTest,
                         testing::Combine(testing::ValuesIn(dialogues), testing::Values(Input::pipe, Input::file)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    program::name(std::get<1>(test.param));
                         });

TEST(Program, IgnoresItsArguments)
{
    const auto result = program::run({.input = "ab+\n", .argument = "--help"});
    EXPECT_EQ(result.out, successfulOutput("(a+b)"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(Program, ReadsALongWordWhole)
{
    std::string word = "a";
    for (int i = 0; i < 100000; ++i)
        word += "b-";
    for (const Input kind : {Input::pipe, Input::file}) {
        const auto result = program::run({.input = word + "\n", .inputKind = kind});
        ASSERT_EQ(result.exitStatus, 0);
        ASSERT_EQ(result.out.size(), successfulOutput("").size() + word.size() + 2 * 100000);
        EXPECT_EQ(result.out.substr(prompt.size() + 1 + label.size(), 4), "((((");
        EXPECT_EQ(result.out.substr(result.out.size() - 7), "-b)-b)\n");
    }
}

// A word that reaches a pipe in two writes, with a pause between: the read
// that returns its first part does not end it.
TEST(Program, ReadsAWordThatArrivesInParts)
{
    const auto result = program::run({.input = "ab+\n", .pauseAfter = 2});
    EXPECT_EQ(result.out, successfulOutput("(a+b)"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

// A run of the program and what it must leave on standard output and
// standard error.
struct ProgramRun {
    const char* name;
    program::Setup setup;
    std::string out;
    std::string err;
};

void PrintTo(const ProgramRun& run, std::ostream* os)
{
    *os << run.name;
}

class FailureTest : public testing::TestWithParam<ProgramRun> {};

TEST_P(FailureTest, ReportedOnceWithExitStatus1)
{
    const auto& failure = GetParam();
    if (failure.setup.outputLimit != SIZE_MAX && std::getenv("PTI_LAUNCHER") != nullptr)
        GTEST_SKIP() << "a launcher writes files of its own, which the limit on file size stops";
    const auto result = program::run(failure.setup);
    EXPECT_EQ(result.out, failure.out);
    EXPECT_EQ(result.err, failure.err);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.signal, 0);
}

const ProgramRun failures[] = {
    {"OutputFull", {.input = "ab+\n", .outputKind = Output::full}, "", error("write error: No space left on device")},
    {"OutputClosed", {.input = "ab+\n", .outputKind = Output::closed}, "", error("write error: Bad file descriptor")},
    {"InputDirectory", {.inputKind = Input::directory}, prompt + "\n", error("read error: Is a directory")},
    {"InputClosed", {.inputKind = Input::closed}, prompt + "\n", error("read error: Bad file descriptor")},
    // The read fails first, before the end-of-line that cannot be written.
    {"InputClosedAndOutputTakesOnlyThePrompt",
     {.inputKind = Input::closed, .outputLimit = prompt.size()},
     prompt,
     error("read error: Bad file descriptor")},
    {"OutputTakesOnlyThePrompt",
     {.input = "ab+\n", .outputLimit = prompt.size()},
     prompt,
     error("write error: File too large")},
    {"OutputFailsOnTheResult",
     {.input = "ab+\n", .outputLimit = prompt.size() + 1 + label.size()},
     prompt + "\n" + label,
     error("write error: File too large")},
    // A valid word of exactly 4095 characters cannot be told from a longer one that the terminal cut.
    {"TerminalLineAtItsLimit",
     {.input = shapes::generate("left", 4095) + "\n", .inputKind = Input::terminal},
     prompt + "\n",
     lineCut},
    {"TerminalLineCut",
     {.input = shapes::generate("left", 5001) + "\n", .inputKind = Input::terminal},
     prompt + "\n",
     lineCut},
    // The word so far fills most of the buffer that a read of the next line goes to.
    {"TerminalLineCutAfterSixteenSentByCtrlD",
     {.input =
          [] {
              std::string typed;
              for (int i = 0; i < 16; ++i)
                  typed += std::string(4094, 'a') + '\004';
              return typed + std::string(5000, 'a') + "\n";
          }(),
      .inputKind = Input::terminal},
     prompt + "\n",
     lineCut},
    {"TerminalLineCutAndEndedByCtrlD",
     {.input = shapes::generate("left", 5001) + "\004\n", .inputKind = Input::terminal},
     prompt + "\n",
     lineCut},
};

INSTANTIATE_TEST_SUITE_P(Program, FailureTest, testing::ValuesIn(failures),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Program, ClosedPipeEndsItBySigpipe)
{
    const auto result = program::run({.input = "ab+\n", .outputKind = Output::brokenPipe});
    EXPECT_EQ(result.signal, SIGPIPE);
    EXPECT_EQ(result.err, "");
}

// Why the program cannot run under an address-space limit of 64 MiB in this
// build, or nullptr when it can. Where it cannot, tests/dialogue_test.cpp
// acts the limit out in the test's own process.
const char* whyNoAddressSpaceLimit()
{
    if (PTI_SANITIZE)
        return "the sanitizers reserve more address space than the limit";
    if (std::getenv("PTI_LAUNCHER") != nullptr)
        return "a launcher needs more address space than the limit";
    return nullptr;
}

constexpr rlim_t addressSpaceLimit = 64 << 20;

// A 64 MiB address space runs the program and holds a 34 MB word from a file,
// but cannot hold a 60 MB word, from a pipe or a file.
TEST(Program, ReportsMemoryExhaustion)
{
    if (const char* why = whyNoAddressSpaceLimit())
        GTEST_SKIP() << why;
    constexpr rlim_t limit = addressSpaceLimit;
    const auto small = program::run({.input = "ab+\n", .addressSpace = limit});
    EXPECT_EQ(small.out, successfulOutput("(a+b)"));
    EXPECT_EQ(small.exitStatus, 0);

    // A file's word goes into a buffer of the size of what is left of the
    // file, where a buffer grown by doubling would take 64 MiB for it; with
    // no end-of-line after it, the read that finds the end of the file still
    // needs room. So too after 30 MB that a reader before the program passed.
    std::string fits(34'000'001, 'x');
    std::string infix(17'000'000, '(');
    infix += 'x';
    for (std::size_t i = 2; i < fits.size(); i += 2) {
        fits[i] = '*';
        infix += "*x)";
    }
    for (const std::size_t passed : {std::size_t{0}, std::size_t{30'000'000}}) {
        const auto converted = program::run({.input = std::string(passed, '+') + fits,
                                             .inputKind = Input::file,
                                             .inputOffset = passed,
                                             .addressSpace = limit});
        EXPECT_EQ(converted.err, "") << passed << " bytes passed";
        EXPECT_EQ(converted.exitStatus, 0) << passed << " bytes passed";
        EXPECT_EQ(converted.out.size(), successfulOutput(infix).size()) << passed << " bytes passed";
        EXPECT_TRUE(converted.out == successfulOutput(infix)) << passed << " bytes passed"; // no diff of megabytes
    }

    std::string word(60'000'000, 'x');
    for (std::size_t i = 2; i < word.size(); i += 2)
        word[i] = '*';
    for (const Input kind : {Input::pipe, Input::file}) {
        const auto result = program::run({.input = word, .inputKind = kind, .addressSpace = limit});
        EXPECT_EQ(result.out, prompt + "\n");
        EXPECT_EQ(result.err, error("memory exhausted"));
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.signal, 0);
    }
    // The memory runs out first, before the end-of-line that cannot be written.
    const auto first = program::run({.input = word, .outputLimit = prompt.size(), .addressSpace = limit});
    EXPECT_EQ(first.out, prompt);
    EXPECT_EQ(first.err, error("memory exhausted"));
    EXPECT_EQ(first.exitStatus, 1);
}

// A file too large for the address space, beginning with a short word: when
// the buffer of the file's size is refused, the word is read into a small one
// that grows, as from a pipe.
TEST(Program, ReadsAShortWordOfAFileTooLargeForMemory)
{
    if (const char* why = whyNoAddressSpaceLimit())
        GTEST_SKIP() << why;
    const auto result = program::run(
        {.input = "ab+ ", .inputKind = Input::file, .inputHole = 100'000'000, .addressSpace = addressSpaceLimit});
    EXPECT_EQ(result.out, successfulOutput("(a+b)"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

// Reads from the terminal's master side until `expected` has arrived, the
// terminal is closed, or five seconds pass.
std::string readScreen(int master, const std::string& expected)
{
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (screen.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO: the program has closed the terminal
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    return screen;
}

TEST(Program, AtATerminalShowsThePromptBeforeAnythingIsTyped)
{
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        ::execl(program::path(), program::path(), nullptr);
        ::_exit(127);
    }

    program::Watchdog watchdog(child);
    EXPECT_EQ(readScreen(master, prompt), prompt);

    const std::string typed = "\n  ab+c*\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // The terminal echoes the typed lines with CR LF; the program's own
    // end-of-line leaves an empty line above the result.
    const std::string rest = "\r\n  ab+c*\r\n\r\n" + label + "((a+b)*c)\r\n";
    EXPECT_EQ(readScreen(master, rest + "?"), rest);

    const int status = program::reap(child, watchdog);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(master);
}

// Lines that a terminal passes whole: up to 4094 bytes before the
// end-of-line, a word that ends before the terminal's cut, a word in two
// parts that Ctrl-D sent on, and any line when canonical mode is off.
TEST(Program, AtATerminalConvertsAWordThatItPassesWhole)
{
    const std::string justBelow = shapes::generate("left", 4093);
    const std::string beyond = shapes::generate("left", 5001);
    const struct {
        std::string typed;
        Input kind;
        std::string infix;
    } lines[] = {
        {" " + justBelow + "\n", Input::terminal, shapes::infixByTree(justBelow)},
        {"ab+ " + std::string(5000, 'x') + "\n", Input::terminal, "(a+b)"},
        {"ab+\004c*\n", Input::terminal, "((a+b)*c)"},
        {beyond + "\n", Input::rawTerminal, shapes::infixByTree(beyond)},
    };
    for (const auto& line : lines) {
        const auto result = program::run({.input = line.typed, .inputKind = line.kind});
        EXPECT_EQ(result.err, "") << line.typed.size() << " bytes";
        EXPECT_EQ(result.exitStatus, 0) << line.typed.size() << " bytes";
        EXPECT_TRUE(result.out == successfulOutput(line.infix)) << line.typed.size() << " bytes";
    }
}

// Long words of each shape through the real program, from a file and through
// a pipe (which grows the word's buffer as it is read, where a file's size is
// known at once), compared whole with the infix that an independent method
// gives. The 4 MB words take the same paths as the 100 MB ones, which take
// seconds and 3 GB each and run only with the label `huge`.
// On one CPU the program converts on one thread; on four, the forward pass
// runs on as many.
class LongWordTest : public testing::TestWithParam<std::tuple<std::string, Input, std::size_t, unsigned>> {};

TEST_P(LongWordTest, ConvertsWhole)
{
    const auto& [shape, inputKind, length, cpus] = GetParam();
    if (std::getenv("PTI_LAUNCHER") != nullptr && length > 10'000'000)
        GTEST_SKIP() << "too slow under a launcher";
    if (cpus > 1 && program::usableCpus() < 2)
        GTEST_SKIP() << "the test runs on one CPU";
    const std::string word = shapes::generate(shape, length);
    const std::string infix = shapes::infixByTree(word);
    const std::size_t operators = word.size() / 2; // of a valid word, whose length is odd
    ASSERT_EQ(infix.size(), word.size() + 2 * operators);
    const auto result =
        program::run({.input = word + "\n",
                      .inputKind = inputKind,
                      .deadlineSeconds = length > 10'000'000 ? program::hugeDeadlineSeconds : program::deadlineSeconds,
                      .cpus = cpus});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_EQ(result.out.size(), successfulOutput(infix).size());
    EXPECT_TRUE(result.out == successfulOutput(infix)); // no diff of megabytes on failure
}

std::string longWordName(const testing::TestParamInfo<LongWordTest::ParamType>& test)
{
    const auto& [shape, inputKind, length, cpus] = test.param;
    return shape + "_" + program::name(inputKind) + "_" + std::to_string(length / 1'000'000) + "MB_" +
           std::to_string(cpus) + (cpus == 1 ? "CPU" : "CPUs");
}

INSTANTIATE_TEST_SUITE_P(Program, LongWordTest,
                         testing::Combine(testing::Values("left", "right", "balanced", "random"),
                                          testing::Values(Input::file, Input::pipe), testing::Values(4'000'001),
                                          testing::Values(1u, 4u)),
                         longWordName);

INSTANTIATE_TEST_SUITE_P(Huge, LongWordTest,
                         testing::Combine(testing::Values("left", "right", "balanced", "random"),
                                          testing::Values(Input::file, Input::pipe), testing::Values(100'000'001),
                                          testing::Values(1u, 4u)),
                         longWordName);

// With standard output a regular file at its end, on three CPUs or more a
// long word's result goes out in parts as they are converted, each at its
// place, and on one or two from its end as the word is read backward: the
// file then holds what a write in order leaves, and when the conversion
// fails, what it held before the result. (On fewer CPUs than a row asks
// for, it runs as on those it has.)
class PlacedResultTest : public testing::TestWithParam<ProgramRun> {};

TEST_P(PlacedResultTest, LeavesTheFileAsAWriteInOrder)
{
    const ProgramRun& placed = GetParam();
    if (placed.setup.outputLimit != SIZE_MAX && std::getenv("PTI_LAUNCHER") != nullptr)
        GTEST_SKIP() << "a launcher writes files of its own, which the limit on file size stops";
    const auto result = program::run(placed.setup);
    EXPECT_EQ(result.err, placed.err);
    EXPECT_EQ(result.exitStatus, placed.err.empty() ? 0 : 1);
    ASSERT_EQ(result.out.size(), placed.out.size());
    EXPECT_TRUE(result.out == placed.out); // no diff of megabytes on failure
}

const std::string balanced = shapes::generate("balanced", 4'000'001);

const ProgramRun placedResults[] = {
    {"AtTheEndOfWhatTheFileHeld",
     {.input = balanced, .inputKind = Input::file, .outputBefore = "earlier\n", .cpus = 4},
     "earlier\n" + successfulOutput(shapes::infixByTree(balanced)),
     ""},
    {"AppendedToTheFile",
     {.input = balanced, .inputKind = Input::file, .outputBefore = "earlier\n", .outputAppends = true, .cpus = 4},
     "earlier\n" + successfulOutput(shapes::infixByTree(balanced)),
     ""},
    // The parts placed for the whole word go past the end of its result.
    {"AfterOperandsLeftOver",
     {.input = "xy" + balanced, .inputKind = Input::file, .cpus = 4},
     successfulOutput(shapes::infixByTree(balanced)),
     ""},
    // Found in the first chunk, read last, after the others were placed.
    {"ShortOperatorFirst",
     {.input = "+" + balanced, .inputKind = Input::file, .cpus = 4},
     prompt + "\n",
     error("operator '+' at position 1 has fewer than two operands")},
    {"WriteFailsInTheResult",
     {.input = balanced, .inputKind = Input::file, .outputLimit = 1'000'000, .cpus = 4},
     prompt + "\n",
     error("write error: File too large")},
    {"OneCpuAtTheEndOfWhatTheFileHeld",
     {.input = balanced, .inputKind = Input::file, .outputBefore = "earlier\n", .cpus = 1},
     "earlier\n" + successfulOutput(shapes::infixByTree(balanced)),
     ""},
    {"OneCpuAppendedToTheFile",
     {.input = balanced, .inputKind = Input::file, .outputBefore = "earlier\n", .outputAppends = true, .cpus = 1},
     "earlier\n" + successfulOutput(shapes::infixByTree(balanced)),
     ""},
    // Placed where the whole word's result would end, then again in order.
    {"OneCpuAfterOperandsLeftOver",
     {.input = "xy" + balanced, .inputKind = Input::file, .cpus = 1},
     successfulOutput(shapes::infixByTree(balanced)),
     ""},
    // Found once the whole result but its front is placed.
    {"OneCpuShortOperatorFirst",
     {.input = "+" + balanced, .inputKind = Input::file, .cpus = 1},
     prompt + "\n",
     error("operator '+' at position 1 has fewer than two operands")},
    {"TwoCpusAfterOperandsLeftOver",
     {.input = "xy" + balanced, .inputKind = Input::file, .cpus = 2},
     successfulOutput(shapes::infixByTree(balanced)),
     ""},
    // The first piece, at the result's end, is past the limit.
    {"OneCpuWriteFailsInTheResult",
     {.input = balanced, .inputKind = Input::file, .outputLimit = 1'000'000, .cpus = 1},
     prompt + "\n",
     error("write error: File too large")},
};

INSTANTIATE_TEST_SUITE_P(Program, PlacedResultTest, testing::ValuesIn(placedResults),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Program, KeepsTheZeroByteAndHighBytesInALongWord)
{
    // A left chain whose operands cycle through the zero byte, every byte
    // from 0x80 to 0xFF and a few control characters.
    std::string operands(1, '\0');
    for (int code = 0x80; code <= 0xff; ++code)
        operands += static_cast<char>(code);
    operands += "\x01\x1f\x7f";
    std::string word(1, operands[0]);
    std::string closing;
    for (std::size_t i = 1; i < 200'000; ++i) {
        const char operand = operands[i % operands.size()];
        word += operand;
        word += '*';
        closing += '*';
        closing += operand;
        closing += ')';
    }
    const std::string infix = std::string(199'999, '(') + operands[0] + closing;
    for (const Input kind : {Input::pipe, Input::file}) {
        const auto result = program::run({.input = word, .inputKind = kind});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_TRUE(result.out == successfulOutput(infix));
    }
}

} // namespace
