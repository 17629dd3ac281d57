#include "dialogue.hpp"

#include "input.hpp"
#include "mapped_conversion.hpp"
#include "output.hpp"

#include <postfix_to_infix.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <sched.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr std::string_view programName = "postfix-to-infix: ";

// The result goes out in pieces of this size, so that it is never held whole.
constexpr std::size_t pieceSize = std::size_t{1} << 18;

// Each write to a regular file costs the file system a fixed amount besides
// its bytes, so a result goes to a file in larger pieces where they pay:
// where one piece is all the memory the writes take (one thread, or the
// result placed from its end on two), pieces of 1 MiB took 3 to 5% less
// time than pieceSize's; on three threads or more, where the result is
// placed in parts as the threads convert them, pieces of 512 KiB hold the
// whole result of one of the conversion's chunks (three times its 128 KiB
// at most, but for long runs of "("), which then takes one write. On two,
// where the calling thread writes the threads' results in order, larger
// pieces measured slower.
constexpr std::size_t filePieceSize(unsigned threads, bool placed) noexcept
{
    if (threads >= 3)
        return std::size_t{1} << 19;
    return threads == 1 || placed ? std::size_t{1} << 20 : pieceSize;
}

bool regularFile(int fd) noexcept
{
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

template <std::size_t count>
int writeAll(int fd, const std::string_view (&parts)[count]) noexcept
{
    iovec pieces[count];
    for (std::size_t i = 0; i < count; ++i)
        pieces[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
    return writeAll(fd, pieces, pieces + count);
}

// Writes one "postfix-to-infix: ..." line to `errorOutput` and returns exit
// status 1. Nothing is allocated, so this works when memory has run out.
template <typename... Text>
int fail(int errorOutput, Text... text) noexcept
{
    const std::string_view parts[] = {programName, std::string_view(text)..., "\n"};
    writeAll(errorOutput, parts); // nowhere is left to report a failure of its own
    return 1;
}

int failWrite(int errorOutput, int writeErrno) noexcept
{
    return fail(errorOutput, "write error: ", std::strerror(writeErrno));
}

// The conversion's threads: one for each CPU that the program may run on, up
// to four, past which the forward pass's workers outrun the writes, which
// stay on one thread, and only add to the pieces held.
constexpr int mostThreads = 4;

unsigned conversionThreads() noexcept
{
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return 1;
    return static_cast<unsigned>(std::clamp(CPU_COUNT(&cpus), 1, mostThreads));
}

// A result written where it goes in a regular file that it extends at its
// end, its parts as the conversion converts them: the label and
// the result from `start` on, or, when the conversion fails, nothing, the
// file cut back to `start`, so that it holds what it held, as it would with
// the pieces in order.
class PlacedOutput {
public:
    // Where standard output `fd` can take the result so: a regular file,
    // not appended to, its offset at its end; -1 otherwise.
    static off_t startOf(int fd) noexcept
    {
        struct stat status;
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return -1;
        const int flags = ::fcntl(fd, F_GETFL);
        const off_t offset = ::lseek(fd, 0, SEEK_CUR);
        return flags < 0 || (flags & O_APPEND) != 0 || offset != status.st_size ? -1 : offset;
    }

    PlacedOutput(int fd, off_t start, const Input& in) noexcept : fd_(fd), start_(start), in_(in) {}
    PlacedOutput(const PlacedOutput&) = delete;
    PlacedOutput& operator=(const PlacedOutput&) = delete;
    ~PlacedOutput() { undo(); }

    static bool place(void* context, std::size_t offset, std::string_view bytes) noexcept
    {
        auto& self = *static_cast<PlacedOutput*>(context);
        // A piece may hold bytes read as 0 where the file was cut.
        if (self.in_.cut())
            return false;
        self.placed_.store(true, std::memory_order_relaxed);
        const int writeErrno =
            placeAll(self.fd_, bytes.data(), bytes.size(), self.start_ + static_cast<off_t>(label.size() + offset));
        if (writeErrno == 0)
            return true;
        int none = 0;
        self.writeErrno_.compare_exchange_strong(none, writeErrno, std::memory_order_relaxed);
        return false;
    }

    // With the whole result of `size` bytes placed: the label before it,
    // the file cut at its end (parts placed past it are not the result's),
    // and the file's offset there. Returns 0 or the errno of what failed.
    int finish(std::size_t size) noexcept
    {
        const off_t end = start_ + static_cast<off_t>(label.size() + size);
        if (const int writeErrno = placeAll(fd_, label.data(), label.size(), start_))
            return writeErrno;
        if (::ftruncate(fd_, end) != 0 || ::lseek(fd_, end, SEEK_SET) < 0)
            return errno;
        done_ = true;
        return 0;
    }

    // Cuts the file back to where it was, unless the result is whole.
    void undo() noexcept
    {
        if (!done_ && placed_.load(std::memory_order_relaxed) && ::ftruncate(fd_, start_) != 0) {
            // What failed is reported, not this.
        }
        done_ = true;
    }

    int writeErrno() const noexcept { return writeErrno_.load(std::memory_order_relaxed); }

    static constexpr std::string_view label = "Infix expression: ";

private:
    const int fd_;
    const off_t start_;
    const Input& in_;
    std::atomic<bool> placed_{false};
    std::atomic<int> writeErrno_{0};
    bool done_ = false;
};

} // namespace

int runDialogue(int input, int output, int errorOutput) noexcept
{
    if (const int writeErrno = writeAll(output, {"Enter postfix expression: "}))
        return failWrite(errorOutput, writeErrno);

    Input in;
    const unsigned threads = conversionThreads();
    const int readErrno = readInput(input, in, threads);
    const int newlineErrno = writeAll(output, {"\n"});
    // A read that failed is reported before an end-of-line that could not be
    // written after it: the first failure is the one to act on.
    if (readErrno == ENOMEM)
        return fail(errorOutput, "memory exhausted");
    if (readErrno == inputChanged)
        return fail(errorOutput, "the input file changed while it was read");
    if (readErrno != 0 && readErrno != lineCut)
        return fail(errorOutput, "read error: ", std::strerror(readErrno));
    if (newlineErrno != 0)
        return failWrite(errorOutput, newlineErrno);
    if (readErrno == lineCut)
        return fail(errorOutput, "the terminal passes at most 4095 characters of a line; "
                                 "enter a longer expression through a pipe or a file");
    if (in.word().empty())
        return fail(errorOutput, "no postfix expression was entered");
    const std::string_view postfixExpression = in.word();
    if (postfixExpression.size() >= pieceSize) // a result of several pieces
        growPipe(output, std::size_t{1} << 20);

    // A word mapped from a file, with its result going to the end of a
    // regular file, has the result placed as it is converted.
    const off_t placedStart = in.mapped() ? PlacedOutput::startOf(output) : -1;
    const std::size_t pieces = regularFile(output) ? filePieceSize(threads, placedStart >= 0) : pieceSize;

    // The label goes out with the first piece, which comes only once the word
    // is known to be good and the memory for the conversion is had.
    bool labelWritten = false;
    int writeErrno = 0;
    const auto writePiece = [&](std::string_view piece) {
        const std::string_view label = labelWritten ? "" : PlacedOutput::label;
        labelWritten = true;
        writeErrno = writeAll(output, {label, piece});
        return writeErrno == 0;
    };
    try {
        if (in.mapped()) {
            MappedConversion conversion(in, pieces, threads, placedStart >= 0);
            bool written = false;
            bool whole;
            if (placedStart >= 0) {
                PlacedOutput placed(output, placedStart, in);
                whole = in.patched([&] { written = conversion.runPlaced(PlacedOutput::place, &placed); });
                if (whole && !conversion.changed() && written)
                    writeErrno = placed.finish(conversion.placedSize());
                else
                    writeErrno = placed.writeErrno();
                placed.undo();
                written = written && writeErrno == 0;
            } else if (conversion.threaded()) {
                // A piece may hold bytes read as 0 where the file was cut.
                const std::function<bool(std::string_view)> write = [&](std::string_view piece) {
                    return !in.cut() && writePiece(piece);
                };
                whole = in.patched([&] { written = conversion.run(write); });
            } else {
                // Made here, not in the guarded call, which must own no memory.
                const std::function<bool(std::string_view)> write = writePiece;
                whole = in.guarded([&] { written = conversion.run(write); });
            }
            if (!whole || conversion.changed())
                return fail(errorOutput, "the input file changed while it was read");
            if (!written)
                return failWrite(errorOutput, writeErrno);
        } else if (!pti::postfixToInfix(postfixExpression, writePiece, pti::Options{pieces, threads, 0})) {
            return failWrite(errorOutput, writeErrno);
        }
    } catch (const std::invalid_argument& bad) {
        if (in.cut()) // an operator short of operands where the file was cut
            return fail(errorOutput, "the input file changed while it was read");
        return fail(errorOutput, bad.what());
    } catch (const std::bad_alloc&) {
        return fail(errorOutput, "memory exhausted");
    } catch (const std::length_error&) {
        return fail(errorOutput, "memory exhausted");
    }
    if (const int lastErrno = writeAll(output, {"\n"}))
        return failWrite(errorOutput, lastErrno);
    return 0;
}
