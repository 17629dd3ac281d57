#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

// Runs the program under test as a separate process and collects what a user
// would see of it.
namespace program {

// `terminal` is a pseudo-terminal in its default, canonical mode, which
// passes whole lines (typed input is written to its other side);
// `rawTerminal` one with canonical mode off.
enum class Input { pipe, file, directory, closed, terminal, rawTerminal };
enum class Output { capture, full, closed, brokenPipe };

// "Pipe", "File", ...: for test names, and for GoogleTest to print a parameter.
const char* name(Input kind);
const char* name(Output kind);
void PrintTo(Input kind, std::ostream* os);
void PrintTo(Output kind, std::ostream* os);

// A program that runs longer than its Setup's deadlineSeconds is killed, so
// that a test of one that hangs fails with the signal instead of waiting for
// ctest's timeout: deadlineSeconds by default (the slowest of those take a
// few seconds, under valgrind too), hugeDeadlineSeconds for the 100 MB words,
// which take seconds each, far longer under the sanitizers, and which ctest
// gives half an hour (tests/CMakeLists.txt); a terminal's input gives it 10 s.
constexpr int deadlineSeconds = 60;
constexpr int hugeDeadlineSeconds = 1500;

struct Setup {
    std::string input{};
    Input inputKind = Input::pipe;
    std::size_t inputOffset = 0; // where the program finds a file's input open
    std::size_t inputHole = 0;   // a file's input is followed by a hole of this many bytes (zeros on disk, no memory)
    Output outputKind = Output::capture;
    // A captured standard output takes this many bytes; a write beyond them
    // fails with EFBIG (standard error is a pipe then, which has no such limit).
    std::size_t outputLimit = SIZE_MAX;
    std::string outputBefore{};        // a captured standard output holds this already, its offset at its end
    bool outputAppends = false;        // and is open for appending
    std::size_t pauseAfter = SIZE_MAX; // a pipe's input stops this many bytes in for 0.2 s
    rlim_t addressSpace = RLIM_INFINITY;
    std::string argument{};                         // passed as the only argument when not empty
    int deadlineSeconds = program::deadlineSeconds; // killed when it runs longer
    unsigned cpus = 0; // runs on the first this many of the CPUs that the test may run on; 0 for all
};

// The first `count` of the CPUs that the calling process may run on, all of
// them for 0; and how many it may run on.
cpu_set_t firstCpus(unsigned count);
unsigned usableCpus();

struct Result {
    std::string out;
    std::string err;
    int exitStatus = -1; // when it exited
    int signal = 0;      // when a signal ended it
};

// The executable under test, given at build time.
const char* path();

// Kills `child` unless stop() comes within `seconds`: a program that hangs
// then ends by SIGKILL, which its test sees, and every write to it or wait
// for it returns.
class Watchdog {
public:
    explicit Watchdog(pid_t child, int seconds = deadlineSeconds);
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog();
    void stop();

private:
    std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    std::thread thread; // last, so that it starts with the rest in place
};

// Waits for `child` to end, stops `watchdog` and reaps the child: its wait status.
int reap(pid_t child, Watchdog& watchdog);

Result run(const Setup& setup);

} // namespace program
