// measure RUNS INPUT COMMAND [ARG...]
// Runs COMMAND RUNS times with standard input from INPUT and standard output
// to /dev/null, and prints the best wall time in seconds and the largest peak
// resident size in bytes, from the kernel's accounting of each finished run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: measure RUNS INPUT COMMAND [ARG...]\n", stderr);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    double best = 1e300;
    long peakKiB = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            const int in = ::open(argv[2], O_RDONLY);
            const int out = ::open("/dev/null", O_WRONLY);
            if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0)
                ::_exit(126);
            ::execvp(argv[3], argv + 3);
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
            std::perror("measure");
            return 1;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "measure: %s failed (status %d)\n", argv[3], status);
            return 1;
        }
        best = seconds < best ? seconds : best;
        peakKiB = usage.ru_maxrss > peakKiB ? usage.ru_maxrss : peakKiB;
    }
    std::printf("%.4f %ld\n", best, peakKiB * 1024);
    return 0;
}
