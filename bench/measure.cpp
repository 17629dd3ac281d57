// measure [--pin PROGRAM,FEEDER,DRAINER] file|pipe INPUT COMMAND [ARG...]
// Runs COMMAND once with INPUT on standard input and prints its wall time in
// seconds and its peak resident size in bytes, from the kernel's accounting of
// the finished run. With `file`, standard input is INPUT itself and standard
// output a new regular file; with `pipe`, both are pipes, fed from INPUT and
// drained by this program as fast as it can. --pin puts COMMAND, the feeder
// and the drainer (this program) each on the CPU or range of CPUs ("4-7") it
// names, "-" for one left
// where it was.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(1);
}

// CPUs first to last, or none for -1 (unpinned).
struct Cpus {
    int first = -1;
    int last = -1;
};

// Pins the calling process to `cpus`, unless they are none.
void pin(Cpus cpus)
{
    if (cpus.first < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = cpus.first; cpu <= cpus.last; ++cpu)
        CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0)
        fail("measure: sched_setaffinity");
}

Cpus cpus[3]; // of the program, the feeder and the drainer

// Copies INPUT into `fd` in a child process, so that reading and feeding overlap.
pid_t feed(const char* input, int fd)
{
    const pid_t child = ::fork();
    if (child < 0)
        fail("measure: fork");
    if (child > 0)
        return child;
    pin(cpus[1]);
    const int in = ::open(input, O_RDONLY);
    if (in < 0)
        ::_exit(126);
    static char buffer[1 << 16];
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;)
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::write(fd, buffer + done, static_cast<std::size_t>(got - done));
            if (n <= 0)
                ::_exit(0); // the command stopped reading
            done += n;
        }
    ::_exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--pin") == 0) {
        // Each of the three "-", a CPU or a range of them, "4-7".
        const char* at = argv[2];
        for (int i = 0; i < 3; ++i) {
            char* end = nullptr;
            if (*at == '-') {
                ++at;
            } else {
                cpus[i].first = cpus[i].last = static_cast<int>(std::strtol(at, &end, 10));
                at = end;
                if (*at == '-') {
                    cpus[i].last = static_cast<int>(std::strtol(at + 1, &end, 10));
                    at = end;
                }
            }
            if (*at == ',')
                ++at;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc < 4 || (std::strcmp(argv[1], "file") != 0 && std::strcmp(argv[1], "pipe") != 0)) {
        std::fputs("usage: measure [--pin PROGRAM,FEEDER,DRAINER] file|pipe INPUT COMMAND [ARG...]\n", stderr);
        return 2;
    }
    const bool pipes = std::strcmp(argv[1], "pipe") == 0;
    int in = -1;
    int out = -1;
    int drain = -1;
    pid_t feeder = -1;
    if (pipes) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            fail("measure: pipe");
        feeder = feed(argv[2], input[1]);
        ::close(input[1]);
        in = input[0];
        out = output[1];
        drain = output[0];
    } else {
        in = ::open(argv[2], O_RDONLY | O_CLOEXEC);
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir != nullptr ? dir : "/tmp") + "/measure.XXXXXX";
        out = ::mkostemp(name.data(), O_CLOEXEC);
        if (in < 0 || out < 0)
            fail("measure: open");
        ::unlink(name.c_str());
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        fail("measure: fork");
    if (child == 0) {
        pin(cpus[0]);
        if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0)
            ::_exit(126);
        ::execvp(argv[3], argv + 3);
        ::_exit(127);
    }
    ::close(in);
    pin(cpus[2]); // after the fork, which gave the program the CPUs of its own
    if (pipes) {
        ::close(out);
        static char buffer[1 << 16];
        while (::read(drain, buffer, sizeof buffer) > 0) {
        }
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child)
        fail("measure: wait4");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (feeder > 0)
        ::waitpid(feeder, nullptr, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "measure: %s failed (status %d)\n", argv[3], status);
        return 1;
    }
    std::printf("%.5f %ld\n", seconds, usage.ru_maxrss * 1024L);
    return 0;
}
