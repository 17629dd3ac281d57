/*
 * Launches a child process with chosen standard streams and limits, feeds it input, waits for it
 * under a time limit and returns its output and wait status. run() prepares every descriptor, the
 * argument list and the CPU set before it forks, so the child only has to redirect, set limits and
 * exec. The parent then closes its copies of the child's pipe or terminal ends, since end of file
 * and broken-pipe errors depend on that. Terminal input goes through typeAndWait, which keeps its
 * own deadline; every other kind is waited for by reap with a Watchdog thread running beside it.
 * Failures of the checked system calls surface as std::runtime_error.
 */
#include "program.hpp"
#include "files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace program {
namespace {

// Takes its reason from errno, so it must be called before another library call can change that.
[[noreturn]] void fatal(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Both ends are close-on-exec: a child that kept the write end of its own input pipe across exec
// would never see end of file. They pass through aboveStandard because the child's dup2 calls
// replace descriptors 0 to 2 one after another, and an end sitting there could be overwritten
// before it is used.
void openPipe(int ends[2])
{
    if (::pipe2(ends, O_CLOEXEC) != 0)
        fatal("pipe2");
    ends[0] = files::aboveStandard(ends[0]);
    ends[1] = files::aboveStandard(ends[1]);
}

// A pseudo-terminal: `ends[0]` the side the program reads, `ends[1]` the side
// typed input goes to, non-blocking.
void openTerminal(int ends[2], bool canonical)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        fatal("openpty");
    ends[0] = files::aboveStandard(slave);
    ends[1] = files::aboveStandard(master);
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    if (!canonical) {
        termios mode;
        ::tcgetattr(ends[0], &mode);
        // Without ICANON a read no longer waits for a whole line; VMIN 1 with VTIME 0 makes it
        // return as soon as one byte is there and block until then.
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        ::tcsetattr(ends[0], TCSANOW, &mode);
    }
}

// Types `input` at the terminal whose other side is `master` while the child
// runs, reading away its echo, and waits for the child to end: ten seconds
// at most, then it is killed.
int typeAndWait(int master, std::string_view input, pid_t child)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        // POLLOUT is asked for only while input is left: a writable terminal would otherwise make
        // poll return at once on every round. The 10 ms timeout brings the loop back to waitpid
        // and the deadline when nothing happens.
        pollfd ready{master, static_cast<short>(POLLIN | (input.empty() ? 0 : POLLOUT)), 0};
        if (::poll(&ready, 1, 10) <= 0)
            continue;
        char echo[4096];
        if ((ready.revents & POLLIN) != 0 && ::read(master, echo, sizeof echo) < 0 && errno != EAGAIN)
            input = {}; // EIO: the program has closed the terminal
        if ((ready.revents & POLLOUT) != 0 && !input.empty()) {
            // A write may take less than it is offered, so only the n bytes taken are dropped; the
            // rest waits for the next round.
            const ssize_t n = ::write(master, input.data(), std::min<std::size_t>(input.size(), 1024));
            if (n > 0)
                input.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    return status;
}

// What is left to read from the pipe end `fd`, until its other end is closed.
std::string readToEnd(int fd)
{
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fatal("read");
        // Zero means that every copy of the write end is closed, so the caller must have closed
        // its own first.
        if (n == 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

const char* name(Input kind)
{
    switch (kind) {
    case Input::pipe:
        return "Pipe";
    case Input::file:
        return "File";
    case Input::directory:
        return "Directory";
    case Input::closed:
        return "Closed";
    case Input::terminal:
        return "Terminal";
    case Input::rawTerminal:
        return "RawTerminal";
    }
    return "Unknown";
}

const char* name(Output kind)
{
    switch (kind) {
    case Output::capture:
        return "Capture";
    case Output::full:
        return "Full";
    case Output::closed:
        return "Closed";
    case Output::brokenPipe:
        return "BrokenPipe";
    }
    return "Unknown";
}

void PrintTo(Input kind, std::ostream* os)
{
    *os << name(kind);
}

void PrintTo(Output kind, std::ostream* os)
{
    *os << name(kind);
}

const char* path()
{
    return PTI_PROGRAM;
}

Watchdog::Watchdog(pid_t child, int seconds)
    : thread([this, child, seconds] {
          std::unique_lock lock(mutex);
          // wait_for returns false only when the time is up and stopped is still false. The
          // predicate also covers a stop() that came before this thread began to wait, whose
          // notification would be lost, and spurious wakeups.
          if (!stopping.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopped; }))
              ::kill(child, SIGKILL);
      })
{
}

Watchdog::~Watchdog()
{
    // A std::thread destroyed while joinable terminates the process, so an exception that leaves
    // run() early must still join here.
    stop();
}

void Watchdog::stop()
{
    {
        const std::lock_guard lock(mutex);
        stopped = true;
    }
    stopping.notify_one();
    // False on a second call, which makes the destructor harmless after reap has already stopped
    // the thread.
    if (thread.joinable())
        thread.join();
}

int reap(pid_t child, Watchdog& watchdog)
{
    siginfo_t ended;
    // WNOWAIT leaves the ended child as a zombie, so a late kill from the watchdog cannot hit
    // another process that was given the same id.
    while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0)
        if (errno != EINTR)
            fatal("waitid");
    watchdog.stop(); // the child is ended but not reaped: its process id is still its own
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            fatal("waitpid");
    return status;
}

Result run(const Setup& setup)
{
    // Writing to a child that no longer reads then fails with EPIPE instead of ending the test
    // process. The child sets the default again, as an ignored signal stays ignored across exec.
    std::signal(SIGPIPE, SIG_IGN);
    const int out = files::memoryFile("stdout", setup.outputBefore);
    // The child's dup2 copy shares this file offset, so with "abc" in outputBefore its first write
    // lands at offset 3.
    if (::lseek(out, 0, SEEK_END) < 0)
        fatal("lseek");
    const bool outputLimited = setup.outputLimit != SIZE_MAX;
    int err = -1;
    int errWrite = -1; // the pipe's other end, when standard error is one
    if (outputLimited) {
        int ends[2];
        openPipe(ends);
        err = ends[0];
        errWrite = ends[1];
    } else {
        err = files::memoryFile("stderr");
    }

    int in = -1;
    int inWrite = -1;
    switch (setup.inputKind) {
    case Input::pipe: {
        int ends[2];
        openPipe(ends);
        in = ends[0];
        inWrite = ends[1];
        break;
    }
    case Input::file:
        in = files::memoryFile("stdin", setup.input);
        // Growing a file with ftruncate adds zeros: 5 bytes of input and a hole of 10 give a file
        // of 15 bytes.
        if (setup.inputHole != 0 && ::ftruncate(in, static_cast<off_t>(setup.input.size() + setup.inputHole)) != 0)
            fatal("ftruncate");
        if (::lseek(in, static_cast<off_t>(setup.inputOffset), SEEK_SET) < 0)
            fatal("lseek");
        break;
    case Input::directory:
        in = files::aboveStandard(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        break;
    case Input::closed:
        break;
    case Input::terminal:
    case Input::rawTerminal: {
        int ends[2];
        openTerminal(ends, setup.inputKind == Input::terminal);
        in = ends[0];
        inWrite = ends[1];
        break;
    }
    }
    int full = -1; // what standard output is, when it is not captured
    if (setup.outputKind == Output::full) {
        full = files::aboveStandard(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    } else if (setup.outputKind == Output::brokenPipe) {
        int ends[2];
        openPipe(ends);
        ::close(ends[0]);
        // The read end is already closed before the fork, so the program's very first write finds
        // no reader.
        full = ends[1];
    }

    // PTI_LAUNCHER, when set, runs the program under a tool such as valgrind.
    std::vector<std::string> words;
    // Split at whitespace only, with no quoting: "valgrind -q" puts two words before the program's
    // path, and execvp then looks up the first of them.
    if (const char* launcher = std::getenv("PTI_LAUNCHER")) {
        std::istringstream split(launcher);
        for (std::string word; split >> word;)
            words.push_back(word);
    }
    words.push_back(path());
    if (!setup.argument.empty())
        words.push_back(setup.argument);
    // The pointers are taken once words is complete, because a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Worked out before the fork, so that a failure throws in the test process and not in the
    // child.
    const cpu_set_t cpus = firstCpus(setup.cpus);
    const pid_t child = ::fork();
    if (child < 0)
        fatal("fork");
    if (child == 0) {
        // The test process runs one thread, so the child may call setrlimit
        // and execvp, which POSIX does not list as async-signal-safe.
        std::signal(SIGPIPE, SIG_DFL);
        ::sched_setaffinity(0, sizeof cpus, &cpus);
        if (setup.inputKind == Input::closed)
            ::close(STDIN_FILENO);
        else
            ::dup2(in, STDIN_FILENO);
        if (setup.outputKind == Output::closed)
            ::close(STDOUT_FILENO);
        else
            ::dup2(full >= 0 ? full : out, STDOUT_FILENO);
        if (setup.outputAppends)
            ::fcntl(STDOUT_FILENO, F_SETFL, O_APPEND);
        ::dup2(errWrite >= 0 ? errWrite : err, STDERR_FILENO);
        if (outputLimited) {
            std::signal(SIGXFSZ, SIG_IGN); // for EFBIG in its place
            const rlimit limit{setup.outputLimit, setup.outputLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (setup.addressSpace != RLIM_INFINITY) {
            const rlimit limit{setup.addressSpace, setup.addressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    if (in >= 0 && inWrite >= 0) {
        ::close(in);
        in = -1;
    }
    // While the parent held this end open, readToEnd would wait forever.
    if (errWrite >= 0)
        ::close(errWrite);
    int status = 0;
    if (setup.inputKind == Input::terminal || setup.inputKind == Input::rawTerminal) {
        status = typeAndWait(inWrite, setup.input, child);
        ::close(inWrite);
    } else {
        // Started before any input is written: a write to a full pipe blocks if the program hangs,
        // and only the kill, which closes the reading end, releases it.
        Watchdog watchdog(child, setup.deadlineSeconds);
        if (inWrite >= 0) {
            // Each writeAll is false once the program stops reading after its word.
            const std::string_view input = setup.input;
            // With 10 bytes of input and pauseAfter 4, this sends 4, sleeps and sends 6. The
            // default SIZE_MAX gives first = 10, so there is no pause.
            const std::size_t first = std::min(setup.pauseAfter, input.size());
            if (files::writeAll(inWrite, input.substr(0, first)) && first < input.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                files::writeAll(inWrite, input.substr(first));
            }
            ::close(inWrite);
        }
        status = reap(child, watchdog);
    }

    Result result;
    result.out = files::readAll(out);
    result.err = outputLimited ? readToEnd(err) : files::readAll(err);
    // Just one of the two fields is set, so exitStatus stays -1 for a program that a signal ended.
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    for (const int fd : {in, out, err, full})
        if (fd >= 0)
            ::close(fd);
    return result;
}

// With CPUs 2, 3 and 6 allowed, a count of 2 gives 2 and 3; a count above 3 gives all three, as
// the loop simply runs out of CPUs.
cpu_set_t firstCpus(unsigned count)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    if (::sched_getaffinity(0, sizeof all, &all) != 0)
        fatal("sched_getaffinity");
    if (count == 0)
        return all;
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &first);
            --count;
        }
    return first;
}

unsigned usableCpus()
{
    const cpu_set_t all = firstCpus(0);
    return static_cast<unsigned>(CPU_COUNT(&all));
}

} // namespace program
