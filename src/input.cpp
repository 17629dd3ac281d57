#include "input.hpp"

#include "block.hpp"
#include "dialogue.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

std::size_t largestWordBuffer = SIZE_MAX;

namespace {

// Reads of at most this many bytes: what follows the word in the same read is
// taken from the input but never used.
constexpr std::size_t readSize = std::size_t{1} << 16;

// The most of a line that a terminal in canonical mode passes on: Linux's
// line discipline keeps 4095 bytes and the end-of-line, and drops what is
// typed or pasted beyond them.
constexpr std::size_t terminalLine = 4095;

// Every byte of a long word passes through findSpace, which looks at 16 or
// eight at a time; a mapped one through scanWord, which counts its operators
// as well.
using pti::detail::isSpace;
using pti::detail::block::findSpace;
using pti::detail::block::scanWord;

// Asks for large pages for the memory at [at, at + size), so that filling it
// takes a fault for every 2 MiB instead of every 4 KiB. Only a hint: where
// the system gives none, nothing changes. The range is widened to whole
// pages: a block this large is mapped on its own as a rule, and where it
// shares a page, the hint for the neighbour's part is as harmless.
void adviseLargePages(void* at, std::size_t size) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t page = 4096;
    if (size < (std::size_t{4} << 20))
        return;
    const auto first = reinterpret_cast<std::uintptr_t>(at) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(at) + size + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)at;
    (void)size;
#endif
}

// malloc and realloc for the word's buffer, which refuse what is above
// largestWordBuffer as they refuse what the memory cannot hold.
char* allocateWordBuffer(std::size_t size) noexcept
{
    return size > largestWordBuffer ? nullptr : static_cast<char*>(std::malloc(size));
}

char* growWordBuffer(char* buffer, std::size_t size) noexcept
{
    return size > largestWordBuffer ? nullptr : static_cast<char*>(std::realloc(buffer, size));
}

// True when `input` is a terminal that passes whole lines only, each cut to
// `terminalLine` bytes.
bool isLineTerminal(int input) noexcept
{
#if defined(__linux__)
    termios mode;
    return ::tcgetattr(input, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
#else
    (void)input;
    return false;
#endif
}

// What is left of `input` when it is a regular file, so that the word can be
// read into a buffer of its final size; otherwise 0.
std::size_t bytesLeft(int input) noexcept
{
    struct stat status;
    if (::fstat(input, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    const off_t offset = ::lseek(input, 0, SEEK_CUR);
    if (offset < 0 || offset > status.st_size)
        return 0;
    return static_cast<std::size_t>(status.st_size - offset);
}

// Reads the word of `input` into a buffer, as readInput. The buffer grows by
// realloc, which moves a large block by remapping its pages instead of
// copying them, so that a word of unknown length costs no more memory than
// itself.
int readWord(int input, char*& buffer, std::string_view& word) noexcept
{
    const std::size_t known = bytesLeft(input);
    const bool terminal = known == 0 && isLineTerminal(input);
    std::size_t capacity = std::max(known + 1, readSize);
    buffer = allocateWordBuffer(capacity);
    if (buffer == nullptr) {
        capacity = readSize; // the hint only saves growing; the word may still fit
        buffer = allocateWordBuffer(capacity);
        if (buffer == nullptr)
            return ENOMEM;
    }
    // A file's bytes are read throughout, as a rule: into large pages, which
    // take far fewer faults. A buffer that grows keeps small ones, which
    // become resident only as far as it is filled.
    if (capacity == known + 1)
        adviseLargePages(buffer, capacity);
    std::size_t first = 0; // where the word starts, once it has
    std::size_t size = 0;  // bytes kept: none until the word starts, then it and the blanks before it
    for (;;) {
        // A terminal's line comes in one read when the room left holds it.
        if (size == capacity || (terminal && capacity - size <= terminalLine)) {
            if (capacity > SIZE_MAX / 2)
                return ENOMEM;
            char* const grown = growWordBuffer(buffer, 2 * capacity);
            if (grown == nullptr)
                return ENOMEM;
            buffer = grown;
            capacity *= 2;
        }
        char* const data = buffer;
        const ssize_t got = ::read(input, data + size, std::min(capacity - size, readSize));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        const char* from = data + size;
        const char* const last = from + got;
        if (size == 0) {
            from = std::find_if_not(from, last, isSpace);
            if (from == last)
                continue; // only blanks so far: nothing to keep
            first = static_cast<std::size_t>(from - data);
        }
        const char* const end = findSpace(from, last);
        if (terminal) {
            // Each read is one line, with its end-of-line unless Ctrl-D ended it.
            const char* const lineEnd = last[-1] == '\n' ? last - 1 : last;
            if (lineEnd - (data + size) >= static_cast<std::ptrdiff_t>(terminalLine) && end >= lineEnd)
                return lineCut;
        }
        size = static_cast<std::size_t>(end - data);
        if (end != last)
            break;
    }
    word = std::string_view(buffer + first, size - first);
    return 0;
}

// The mapping in use, for the handler of SIGBUS: one at a time, set only
// while a guarded call runs on the thread that made it, or a patched one on
// any thread.
struct Guard {
    const char* volatile first = nullptr;
    const char* volatile last = nullptr;
    sigjmp_buf* volatile jump = nullptr;
    volatile bool patching = false;
    std::atomic<bool> cut{false};
    struct sigaction previous;
};
Guard guard;
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr std::size_t pageSize = 4096;

// A fault at an address of the mapping: the file behind it is shorter now
// than when it was mapped. The handler only jumps back to the guarded call,
// which is async-signal-safe since the fault comes from a load of the text in
// the program's own code, never from inside a library call. Any other SIGBUS
// goes to the disposition that was there before: a fault recurs on return,
// and a signal sent is sent again.
void onBus(int signal, siginfo_t* info, void*) noexcept
{
    const char* const at = static_cast<const char*>(info->si_addr);
    if (info->si_code > 0 && at >= guard.first && at < guard.last) {
        if (guard.patching) {
            // A page of 0 bytes over the one cut off, read again on return.
            void* const page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) & ~(pageSize - 1));
            if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
                guard.cut = true;
                return;
            }
        } else if (guard.jump != nullptr) {
            siglongjmp(*guard.jump, 1);
        }
    }
    ::sigaction(SIGBUS, &guard.previous, nullptr);
    if (info->si_code <= 0)
        ::raise(signal);
}

// The scan from the front lets go of what it has read in steps of this size.
constexpr std::size_t letGoStep = std::size_t{2} << 20;

} // namespace

Input::~Input()
{
    if (mapping_ != nullptr)
        ::munmap(mapping_, mappingSize_);
    std::free(buffer_);
}

void Input::letGo(std::size_t first, std::size_t last) const noexcept
{
    if (mapping_ == nullptr)
        return;
    // Whole pages only: the ones that the range shares with bytes still needed stay.
    const std::size_t from = (wordOffset_ + first + pageSize - 1) & ~(pageSize - 1);
    const std::size_t to = std::min(wordOffset_ + last, mappingSize_) & ~(pageSize - 1);
    if (from < to)
        ::madvise(mapping_ + from, to - from, MADV_DONTNEED);
}

namespace {

// Puts onBus in charge of SIGBUS for the mapping [first, last), the
// disposition before it kept for `restore`. False when it cannot be.
bool installOnBus(const char* first, const char* last) noexcept
{
    struct sigaction handler {};
    handler.sa_sigaction = onBus;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    guard.first = first;
    guard.last = last;
    return ::sigaction(SIGBUS, &handler, &guard.previous) == 0;
}

// Puts the disposition before onBus back, on the way out of a guarded or
// patched call by a return, an exception or the jump alike.
struct Restore {
    ~Restore()
    {
        guard.jump = nullptr;
        guard.patching = false;
        ::sigaction(SIGBUS, &guard.previous, nullptr);
    }
};

} // namespace

bool Input::runGuarded(void (*call)(void*), void* context) const
{
    if (mapping_ == nullptr || !installOnBus(mapping_, mapping_ + mappingSize_))
        return call(context), true; // unguarded, as a file that is read would be
    const Restore restore;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0)
        return false;
    guard.jump = &jump;
    call(context);
    return true;
}

bool Input::runPatched(void (*call)(void*), void* context) const
{
    guard.cut = false;
    if (mapping_ == nullptr || !installOnBus(mapping_, mapping_ + mappingSize_))
        return call(context), true; // unguarded, as a file that is read would be
    const Restore restore;
    guard.patching = true;
    call(context);
    return !guard.cut;
}

bool Input::cut() const noexcept
{
    return mapping_ != nullptr && guard.cut;
}

// From this size of what is left of a mapped file on, the scan from the front
// runs on threads where the program has them.
constexpr std::size_t smallestScanOnThreads = std::size_t{8} << 20;

// The threads take the text in blocks of this size, in order, on stacks of
// this size, and no more of them than this. Each block is let go of once
// scanned, which flushes the address translations of every CPU the threads
// run on: in blocks of 2 MiB the scan took a tenth less time than in 1 MiB.
constexpr std::size_t scanBlock = std::size_t{2} << 20;
constexpr std::size_t scanStack = std::size_t{64} << 10;
constexpr unsigned maxScanThreads = 16;
static_assert(scanBlock % readSize == 0);

// Where reads of 64 KiB from `text`, of `left` bytes, leave the offset once
// one of them holds `end`: after that read, or at the end.
std::size_t readsThrough(const char* text, std::size_t left, const char* end) noexcept
{
    const auto at = static_cast<std::size_t>(end - text);
    return at == left ? left : std::min(left, (at / readSize + 1) * readSize);
}

// The scan from the front on up to `threads` threads: the word's first
// byte found on the calling one, then the blocks of scanBlock bytes from
// there taken in order, each searched for the word's end and its operators
// counted up to it, and let go of (`into`'s mapping starts at `mapping`);
// none after the first that holds the end. False, with nothing found, when
// the memory for it is not had.
bool scanOnThreads(const Input& into, const char* mapping, const char* text, std::size_t left, unsigned threads,
                   const char*& first, const char*& end, std::size_t& operators) noexcept
{
    const char* const last = text + left;
    // The blanks before the word, let go of block by block.
    for (first = text; first != last;) {
        const char* const blockEnd = first + std::min<std::size_t>(scanBlock, static_cast<std::size_t>(last - first));
        const char* const found = std::find_if_not(first, blockEnd, isSpace);
        if (found != blockEnd) {
            first = found;
            break;
        }
        into.letGo(static_cast<std::size_t>(first - mapping), static_cast<std::size_t>(blockEnd - mapping));
        first = blockEnd;
    }
    if (first == last) {
        end = last;
        return true;
    }
    // Block i is [text + scanBlock * i, text + scanBlock * (i + 1)), from the word's first byte on.
    const auto firstBlock = static_cast<std::size_t>(first - text) / scanBlock;
    const std::size_t blocks = (left + scanBlock - 1) / scanBlock - firstBlock;
    struct Block {
        const char* stop; // the word's end in it, or its end
        std::size_t operators;
    };
    std::vector<Block> found;
    try {
        found.resize(blocks);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> ending{blocks}; // the first block found to hold the end
    const auto scan = [&]() noexcept {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
            if (i > ending.load(std::memory_order_relaxed))
                return;
            const char* const from = std::max(first, text + scanBlock * (firstBlock + i));
            const char* const to = std::min(last, text + scanBlock * (firstBlock + i + 1));
            std::size_t counted = 0;
            const char* const stop = scanWord(from, to, counted);
            found[i] = {stop, counted};
            into.letGo(static_cast<std::size_t>(from - mapping), static_cast<std::size_t>(to - mapping));
            if (stop != to)
                for (std::size_t seen = ending.load(std::memory_order_relaxed);
                     i < seen && !ending.compare_exchange_weak(seen, i, std::memory_order_relaxed);) {
                }
        }
    };
    // Threads with small stacks, which the scan is content with: the
    // record is had after the scan, in what is left of the address space.
    using Scan = std::remove_const_t<decltype(scan)>;
    pthread_attr_t small;
    const bool attributes = ::pthread_attr_init(&small) == 0;
    if (attributes)
        ::pthread_attr_setstacksize(&small, scanStack);
    pthread_t others[maxScanThreads];
    unsigned started = 0;
    while (started + 1 < std::min(threads, maxScanThreads) && ::pthread_create(
                                                                  &others[started], attributes ? &small : nullptr,
                                                                  [](void* context) -> void* {
                                                                      (*static_cast<const Scan*>(context))();
                                                                      return nullptr;
                                                                  },
                                                                  const_cast<Scan*>(&scan)) == 0)
        ++started; // as many as the system gives
    if (attributes)
        ::pthread_attr_destroy(&small);
    scan();
    for (unsigned t = 0; t < started; ++t)
        ::pthread_join(others[t], nullptr);
    // Every block up to the first that holds the end was scanned.
    const std::size_t e = std::min(ending.load(std::memory_order_relaxed), blocks - 1);
    operators = 0;
    for (std::size_t i = 0; i <= e; ++i)
        operators += found[i].operators;
    end = found[e].stop;
    return true;
}

// Maps what is left of `input` when it is a regular file with more than one
// read left and finds the word in it, its operators counted on the way. Returns 0 with
// the word in `into`, `inputChanged`, or 1 when the file is not mapped: then
// nothing has moved, and the word is to be read.
int mapInput(int input, Input& into, unsigned threads) noexcept
{
    struct stat status;
    if (::fstat(input, &status) != 0 || !S_ISREG(status.st_mode))
        return 1;
    // What one read takes costs less to read than to map and let go of.
    const off_t offset = ::lseek(input, 0, SEEK_CUR);
    if (offset < 0 || offset >= status.st_size || static_cast<std::size_t>(status.st_size - offset) <= readSize)
        return 1;
    const auto start = static_cast<std::size_t>(offset);
    const auto size = static_cast<std::size_t>(status.st_size);
    // A mapping starts at a page; the word may start anywhere in it.
    const std::size_t mapStart = start & ~(pageSize - 1);
    if (size - mapStart > largestWordBuffer)
        return 1; // a mapping takes as much of the address space as the buffer would
    void* const at = ::mmap(nullptr, size - mapStart, PROT_READ, MAP_PRIVATE, input, static_cast<off_t>(mapStart));
    if (at == MAP_FAILED)
        return 1;
    into.mapping_ = static_cast<char*>(at);
    into.mappingSize_ = size - mapStart;

    // One scan from the front finds the end and counts the operators, 64 KiB
    // at a time, as the reads would come.
    const char* const text = into.mapping_ + (start - mapStart);
    const std::size_t left = size - start;
    const char* first = nullptr; // of the word, once found
    const char* end = nullptr;   // the byte after it
    std::size_t operators = 0;
    bool onThreads = false;
    if (threads > 1 && left >= smallestScanOnThreads) {
        // On threads a fault is patched, not jumped from.
        if (!into.patched(
                [&] { onThreads = scanOnThreads(into, into.mapping_, text, left, threads, first, end, operators); }))
            return inputChanged;
        if (onThreads)
            ::lseek(input, static_cast<off_t>(start + readsThrough(text, left, end)), SEEK_SET);
        else
            first = nullptr; // found before the memory for the rest was refused
    }
    const bool whole = onThreads || into.guarded([&] {
        const char* from = text;
        const char* const last = text + left;
        std::size_t scanned = 0; // of the mapping, let go of below here but for the last 2 MiB
        while (from != last) {
            // The backward pass starts from the end: what the scan has read
            // but the last 2 MiB goes, and comes back from the file in turn.
            const auto done = static_cast<std::size_t>(from - into.mapping_);
            if (done >= scanned + 2 * letGoStep) {
                into.letGo(scanned, done - letGoStep);
                scanned = done - letGoStep;
            }
            const char* const readEnd = from + std::min<std::size_t>(readSize, static_cast<std::size_t>(last - from));
            const char* wordFrom = from;
            if (first == nullptr) {
                wordFrom = std::find_if_not(from, readEnd, isSpace);
                if (wordFrom != readEnd)
                    first = wordFrom;
            }
            if (first != nullptr) {
                const char* const stop = scanWord(wordFrom, readEnd, operators);
                if (stop != readEnd) {
                    end = stop;
                    from = readEnd;
                    break;
                }
            }
            from = readEnd;
        }
        if (end == nullptr)
            end = last;
        // Where the reads leave the offset: after the one that holds the end.
        ::lseek(input, static_cast<off_t>(start + static_cast<std::size_t>(from - text)), SEEK_SET);
    });
    if (!whole)
        return inputChanged;
    if (first == nullptr)
        first = end;
    into.word_ = std::string_view(first, static_cast<std::size_t>(end - first));
    into.wordOffset_ = static_cast<std::size_t>(first - into.mapping_);
    into.operators_ = operators;
    return 0;
}

int readInput(int input, Input& into, unsigned threads) noexcept
{
    if (const int mapped = mapInput(input, into, threads); mapped != 1)
        return mapped;
    return readWord(input, into.buffer_, into.word_);
}
