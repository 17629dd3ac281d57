// Both entry points of the conversion on words that go deep, against the tree
// method, which is linear: the fuzz bytes are a short program of runs that
// builds a word of up to 4 MB, so that a few bytes reach what arbitrary bytes
// never do: levels around every step of 2048 up to two million, long counts
// of "(" on neighbouring levels, long runs of operators at every offset of a
// block of 64, leftovers before the result, and operators short of operands
// anywhere. The streaming entry point runs with two piece sizes taken from
// the program (larger for longer words), and must write nothing before an
// error, no empty piece and none above the piece size, and stop at once when
// `write` refuses a piece. Then the same on threads: the conversion with
// options, on 1 to 8 threads in chunks of 64 bytes to 16 KiB and more for
// long words (or the library's own size), must give the same pieces' text under the same rules,
// with `write` called on the calling thread alone. And the program's
// conversion for a regular file, whose chunks are placed at their offsets as
// they come, on the same threads and chunks (rounded up to 64 bytes), and
// on one or two threads written from the result's end by the backward pass:
// the same text at its offsets, nothing placed outside the whole word's
// result, no piece above the piece size, and the conversion refused when a
// place fails.
//
// The first byte of the program: bits 0-2 and 3-4 pick the piece sizes, bits
// 5-6 the largest size of the word, from 32 KiB to 4 MiB, and bit 7 set leaves
// the word as the program ends it, where it is otherwise brought back to one
// entry. Then instructions, a byte each (its value modulo 16) and their
// arguments. A count is a byte, but for 0xC0 + k up to 0xFD, which takes a
// signed byte d for 2048 k + d, and 0xFE, which takes bytes k and y for
// 65536 (k % 32) + 256 y, up to two million. The bytes past the end read as 0.
// The threads and the chunk size come from a hash of all the bytes, not from
// bytes of their own, so that every input builds the word it built before
// they were added.
#include "alphabet.hpp"
#include "expect.hpp"
#include "outcome.hpp"
#include "passes.hpp"
#include "tree.hpp"
#include <postfix_to_infix.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The fuzz bytes, read in turn.
struct Program {
    const std::uint8_t* at;
    const std::uint8_t* end;

    bool done() const { return at == end; }
    unsigned byte() { return at == end ? 0u : *at++; }
    std::size_t count()
    {
        const unsigned x = byte();
        if (x < 0xC0 || x == 0xFF)
            return x;
        if (x < 0xFE) {
            const auto d = static_cast<std::int8_t>(static_cast<std::uint8_t>(byte()));
            const auto step = static_cast<std::ptrdiff_t>(2048 * (x - 0xC0));
            return static_cast<std::size_t>(std::max<std::ptrdiff_t>(step + d, 0));
        }
        const std::size_t k = byte() % 32;
        return 65536 * k + std::size_t{256} * byte();
    }
};

// Operands that look like operators but are not: the bytes between and next
// to them, with the high bit set, and 0.
constexpr std::string_view operandSymbols{"ab\0\x80\xff,.()\xaa\xab\xad\xafz7%", 16};

// The word and the depth it has reached: the entries a reader from the front
// holds, 0 once an operator has fallen short.
struct Builder {
    std::string word;
    std::size_t depth = 0;
    std::uint64_t random = 0;
    unsigned operandStyle = 2;  // bits 0-1: 0 one symbol (bits 2-5), 1 in turn, 2 at random, 3 a or b
    unsigned operatorStyle = 2; // bits 0-1: 0 one symbol (bits 2-3), 1 in turn, 2 at random, 3 two (bits 2-5)
    std::size_t turn = 0;
    std::size_t maxSize = 0; // where the word stops growing

    bool full() const { return word.size() >= maxSize; }

    unsigned nextRandom()
    {
        random = random * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(random >> 33);
    }

    // Appends `c` unless the word is full.
    void push(char c)
    {
        if (full())
            return;
        word += c;
        const bool isOp = alphabet::isOperator(c);
        depth = !isOp ? depth + 1 : depth >= 2 ? depth - 1 : 0;
    }

    void operand()
    {
        const unsigned style = operandStyle;
        const std::size_t i = (style & 3) == 0   ? style >> 2
                              : (style & 3) == 1 ? turn++
                              : (style & 3) == 2 ? nextRandom()
                                                 : nextRandom() % 2;
        push(operandSymbols[i % operandSymbols.size()]);
    }

    void op()
    {
        const unsigned style = operatorStyle;
        const std::size_t i = (style & 3) == 0   ? style >> 2
                              : (style & 3) == 1 ? turn++
                              : (style & 3) == 2 ? nextRandom()
                                                 : (style >> (2 + 2 * (nextRandom() % 2)));
        push(alphabet::operatorAt(i));
    }

    void operands(std::size_t n)
    {
        for (; n > 0 && !full(); --n)
            operand();
    }
    void operators(std::size_t n)
    {
        for (; n > 0 && !full(); --n)
            op();
    }
    void downTo(std::size_t target)
    {
        while (depth < target && !full())
            operand();
    }
    // Operators until the depth is `target`, or 1, never falling short.
    void upTo(std::size_t target)
    {
        while (depth > std::max<std::size_t>(target, 1) && !full())
            op();
    }
    // Gives the operand that begins the last entry `n` more "(".
    void leftChain(std::size_t n)
    {
        for (; n > 0 && !full(); --n) {
            operand();
            op();
        }
    }
    // Operands, or operand-operator pairs, until the next byte is at
    // `offset` of a block of 64.
    void padTo(std::size_t offset, bool pairs)
    {
        if (pairs && depth == 0)
            operand();
        while (word.size() % 64 != offset % 64 && !full()) {
            if (pairs && (offset - word.size()) % 64 >= 2)
                leftChain(1);
            else
                operand();
        }
    }
};

std::string buildWord(const std::uint8_t* data, std::size_t size, std::array<std::size_t, 2>& pieceSizes)
{
    constexpr std::size_t firstSizes[] = {1, 2, 3, 7, 15, 16, 17, 64};
    constexpr std::size_t secondSizes[] = {std::size_t{1} << 16, SIZE_MAX, 63, 1000};
    // Most words stay short, as time grows with their size: the bytes 0 and
    // 0xFF, which mutations favour, give the two smallest.
    constexpr std::size_t maxSizes[] = {std::size_t{32} << 10, std::size_t{4} << 20, std::size_t{1} << 20,
                                        std::size_t{128} << 10};
    Program program{data, data + size};
    const unsigned header = program.byte();
    pieceSizes = {firstSizes[header & 7], secondSizes[header >> 3 & 3]};
    Builder b;
    b.random = header * 0x9E3779B97F4A7C15ULL + 1;
    b.maxSize = maxSizes[header >> 5 & 3];
    std::vector<std::size_t> starts; // where the text of each instruction begins
    while (!program.done() && !b.full()) {
        starts.push_back(b.word.size());
        switch (program.byte() % 16) {
        case 0:
            b.operands(program.count());
            break;
        case 1: // may fall short
            b.operators(program.count());
            break;
        case 2:
            b.downTo(program.count());
            break;
        case 3:
            b.upTo(program.count());
            break;
        case 4:
            b.leftChain(program.count());
            break;
        case 5: { // a run of operators from `offset` of a block, with the operands it needs before it
            const std::size_t run = program.count();
            const std::size_t offset = program.byte();
            b.downTo(run + 1);
            b.padTo(offset, false);
            b.operators(run);
            break;
        }
        case 6: {
            const unsigned offset = program.byte();
            b.padTo(offset, offset & 64);
            break;
        }
        case 7: { // the text of the last 1 to 8 instructions, again and again
            const std::size_t back = 1 + program.byte() % 8;
            const std::size_t from = starts[starts.size() - std::min(back + 1, starts.size())];
            const std::string segment = b.word.substr(from);
            for (std::size_t times = program.count(); times > 0 && !segment.empty() && !b.full(); --times)
                for (const char c : segment)
                    b.push(c);
            break;
        }
        case 8: // the next operator falls short
            b.upTo(1);
            b.op();
            break;
        case 9:
            b.operandStyle = program.byte();
            b.operatorStyle = program.byte();
            b.random ^= b.operandStyle;
            break;
        case 10: { // the counts of "(" of two neighbours: p q (x op)^m op (x op)^n
            const std::size_t m = program.count();
            const std::size_t n = program.count();
            b.operands(2);
            b.leftChain(m);
            b.op();
            b.leftChain(n);
            break;
        }
        case 11:
            b.upTo(1);
            break;
        case 12: { // a right chain: n operands, n - 1 operators
            const std::size_t n = program.count();
            b.operands(n);
            b.operators(n > 0 ? n - 1 : 0);
            break;
        }
        case 13: // complete expressions left over before what follows
            for (std::size_t n = program.count(); n > 0 && !b.full(); --n) {
                b.operands(2);
                b.op();
            }
            break;
        case 14: { // a random walk, operators at a chance of bias / 256 where they find two operands
            const std::size_t n = program.count();
            const unsigned bias = program.byte();
            for (std::size_t i = 0; i < n && !b.full(); ++i) {
                if (b.depth >= 2 && b.nextRandom() % 256 < bias)
                    b.op();
                else
                    b.operand();
            }
            break;
        }
        case 15: { // down to a level, and back up to another
            const std::size_t down = program.count();
            const std::size_t up = program.count();
            b.downTo(down);
            b.upTo(up);
            break;
        }
        }
    }
    if (!(header & 128))
        b.upTo(1);
    return std::move(b.word);
}

// The threads, from 1 to 8, and the chunk size: 0 (the library's own) once in
// 16, otherwise from 64 to 1087 bytes three times in four, so that short
// words too are cut into several chunks, and up to 16 KiB else, most sizes
// no multiple of 64; and a byte more per 64 bytes of the word, so that a
// word goes in at most some tens of chunks besides, not thousands. From
// the FNV-1a hash of the fuzz bytes.
pti::Options threadingOf(const std::uint8_t* data, std::size_t size, std::size_t wordSize, std::size_t pieceSize)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001b3ULL;
    const auto threads = static_cast<unsigned>(1 + h % 8);
    const std::size_t chunkSize = (h >> 3) % 16 == 0  ? 0
                                  : (h >> 7) % 4 != 0 ? 64 + (h >> 16) % 1024 + wordSize / 64
                                                      : 64 + (h >> 16) % (16 * 1024 - 63) + wordSize / 64;
    return {pieceSize, threads, chunkSize};
}

// The conversion on threads, as requireStreamed checks the serial one, with
// `write` on the calling thread alone; then again with `write` refusing a
// piece picked by the word's size, which must end it there.
void requireThreaded(const std::string& word, const pti::Options& options, const std::string& expected)
{
    const std::size_t most = std::max<std::size_t>(options.pieceSize, 1);
    const std::thread::id caller = std::this_thread::get_id();
    std::string joined;
    std::size_t calls = 0;
    const auto write = [&](std::string_view piece) {
        require(std::this_thread::get_id() == caller, "write called on another thread");
        require(!piece.empty() && piece.size() <= most, "piece size on threads");
        joined += piece;
        ++calls;
        return true;
    };
    const auto onThreads = [&](const std::string& text) {
        require(pti::postfixToInfix(text, write, options), "conversion on threads returned false");
        return joined;
    };
    const std::string threaded = outcome(onThreads, word);
    require(!threaded.starts_with("error: ") || joined.empty(), "pieces written before an error on threads");
    require(threaded == expected, "conversion on threads differs from the tree method");
    if (calls == 0)
        return;
    const std::size_t refused = word.size() % calls;
    std::size_t seen = 0;
    const auto refuse = [&](std::string_view) {
        require(std::this_thread::get_id() == caller, "write called on another thread");
        require(seen <= refused, "write called after it returned false on threads");
        return seen++ != refused;
    };
    require(!pti::postfixToInfix(word, refuse, options), "conversion on threads went on after a refusal");
    require(seen == refused + 1, "conversion on threads stopped before the refused piece");
}

// Where the placed conversion's pieces go: the bytes at their offsets.
struct Placed {
    std::mutex mutex;
    std::string bytes;
    std::size_t most;   // bytes in a piece
    std::size_t failAt; // the place that fails, counted from 1
    std::size_t calls = 0;
    bool failed = false;
};

bool place(void* context, std::size_t offset, std::string_view piece) noexcept
{
    Placed& placed = *static_cast<Placed*>(context);
    const std::lock_guard lock(placed.mutex);
    require(!piece.empty() && piece.size() <= placed.most, "piece size placed");
    require(offset <= placed.bytes.size() && piece.size() <= placed.bytes.size() - offset, "piece placed outside");
    piece.copy(placed.bytes.data() + offset, piece.size());
    if (++placed.calls != placed.failAt)
        return true;
    placed.failed = true;
    return false;
}

// The placed conversion, against `expected`, then with its place failing
// at a call picked by the word's size, which must end it refused.
void requirePlaced(const std::string& word, const pti::Options& options, const std::string& expected)
{
    using namespace pti::detail;
    if (word.empty())
        return; // the program reports it before any conversion
    const std::size_t operators = block::countOperators(word.data(), word.size());
    const Threading threading{options.threads, chunkSizeOf(options), {}};
    const std::size_t most = std::max<std::size_t>(options.pieceSize, 1);
    std::vector<char> piece(most + slack);
    const auto run = [&](std::size_t failAt, Passes& passes, bool& failed) {
        Placed placed{{}, std::string(word.size() + 2 * operators, '\0'), most, failAt};
        BackwardMemory memory(word.size() - operators, operators);
        const Placement placement{place, nullptr, &placed, most};
        std::size_t size = 0;
        passes = runPlacedPasses(word, memory, piece.data(), placement, size, noBackwardProgress, noForwardProgress,
                                 threading);
        failed = placed.failed;
        return std::make_pair(placed.bytes.substr(0, size), placed.calls);
    };
    Passes passes = Passes::written;
    bool failed = false;
    std::size_t calls = 0;
    const std::string got = outcome(
        [&](const std::string&) {
            auto [bytes, n] = run(SIZE_MAX, passes, failed);
            calls = n;
            return bytes;
        },
        word);
    require(got.starts_with("error: ") || passes == Passes::written, "placed conversion not written");
    require(got == expected, "placed conversion differs from the tree method");
    if (calls == 0 || got.starts_with("error: "))
        return;
    // The calls of another run may be fewer: the chunks placed before the
    // workers give a word up to the serial pass are as many as they read.
    run(1 + word.size() % calls, passes, failed);
    require(!failed || passes == Passes::refused, "placed conversion went on after a failed place");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::array<std::size_t, 2> pieceSizes;
    const std::string word = buildWord(data, size, pieceSizes);
    const std::string expected = outcome(treePostfixToInfix, word);

    const auto viaString = [](const std::string& text) { return pti::postfixToInfix(text); };
    require(outcome(viaString, word) == expected, "string conversion differs from the tree method");

    for (std::size_t k = 0; k < pieceSizes.size(); ++k) {
        std::size_t pieceSize = pieceSizes[k];
        // A piece a byte larger per 4 KiB of word, so that a word of
        // megabytes makes thousands of calls, not millions.
        if (pieceSize != SIZE_MAX)
            pieceSize += word.size() / 4096;
        const std::size_t calls =
            requireStreamed(word, pieceSize, expected, "streamed conversion differs from the tree method");

        // Again at the first piece size, with `write` refusing a piece picked
        // by the word's size: it must be called up to that piece and no
        // further, and the conversion return false.
        if (k == 0 && calls > 0) {
            const std::size_t refused = word.size() % calls;
            std::size_t seen = 0;
            const auto refuse = [&seen, refused](std::string_view) {
                require(seen <= refused, "write called after it returned false");
                return seen++ != refused;
            };
            require(!pti::postfixToInfix(word, refuse, pieceSize), "streamed conversion went on after a refusal");
            require(seen == refused + 1, "streamed conversion stopped before the refused piece");
        }
    }

    // On threads, each piece goes from a worker to the calling thread: a
    // piece a byte larger per 256 bytes of word, so that a word makes some
    // hundreds of pieces at most, where each costs a wait.
    const std::size_t pieceSize = pieceSizes[0] + word.size() / 256;
    const pti::Options threading = threadingOf(data, size, word.size(), pieceSize);
    requireThreaded(word, threading, expected);
    requirePlaced(word, threading, expected);
    return 0;
}
