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
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace program {
namespace {

[[noreturn]] void fatal(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void openPipe(int ends[2])
{
    if (::pipe2(ends, O_CLOEXEC) != 0)
        fatal("pipe2");
    ends[0] = files::aboveStandard(ends[0]);
    ends[1] = files::aboveStandard(ends[1]);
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

Result run(const Setup& setup)
{
    std::signal(SIGPIPE, SIG_IGN);
    const int out = files::memoryFile("stdout");
    const int err = files::memoryFile("stderr");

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
        if (::lseek(in, static_cast<off_t>(setup.inputOffset), SEEK_SET) < 0)
            fatal("lseek");
        break;
    case Input::directory:
        in = files::aboveStandard(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        break;
    case Input::closed:
        break;
    }
    int full = -1; // what standard output is, when it is not captured
    if (setup.outputKind == Output::full) {
        full = files::aboveStandard(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    } else if (setup.outputKind == Output::brokenPipe) {
        int ends[2];
        openPipe(ends);
        ::close(ends[0]);
        full = ends[1];
    }

    // PTI_LAUNCHER, when set, runs the program under a tool such as valgrind.
    std::vector<std::string> words;
    if (const char* launcher = std::getenv("PTI_LAUNCHER")) {
        std::istringstream split(launcher);
        for (std::string word; split >> word;)
            words.push_back(word);
    }
    words.push_back(path());
    if (!setup.argument.empty())
        words.push_back(setup.argument);
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        fatal("fork");
    if (child == 0) {
        // The test process runs one thread, so the child may call setrlimit
        // and execvp, which POSIX does not list as async-signal-safe.
        std::signal(SIGPIPE, SIG_DFL);
        if (setup.inputKind == Input::closed)
            ::close(STDIN_FILENO);
        else
            ::dup2(in, STDIN_FILENO);
        if (setup.outputKind == Output::closed)
            ::close(STDOUT_FILENO);
        else
            ::dup2(full >= 0 ? full : out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (setup.addressSpace != RLIM_INFINITY) {
            const rlimit limit{setup.addressSpace, setup.addressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    if (inWrite >= 0) {
        if (in >= 0)
            ::close(in);
        in = -1;
        // Each writeAll is false once the program stops reading after its word.
        const std::string_view input = setup.input;
        const std::size_t first = std::min(setup.pauseAfter, input.size());
        if (files::writeAll(inWrite, input.substr(0, first)) && first < input.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            files::writeAll(inWrite, input.substr(first));
        }
        ::close(inWrite);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            fatal("waitpid");

    Result result;
    result.out = files::readAll(out);
    result.err = files::readAll(err);
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    for (const int fd : {in, out, err, full})
        if (fd >= 0)
            ::close(fd);
    return result;
}

} // namespace program
