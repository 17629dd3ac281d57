// generate SHAPE LENGTH [SEED] [--expect]
// Writes a postfix expression of the shape and length, with an end-of-line, to
// standard output; with --expect, writes instead the whole standard output
// that the converter must give for it, computed by an independent method.
#include "alphabet.hpp"
#include "shapes.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// The expected output for the chains, streamed by formula rather than built
// from a tree, so that it can be had at any length.
bool writeChainOutput(const std::string& shape, std::size_t length)
{
    const std::size_t k = (length - 1) / 2;
    std::string chunk = "Enter postfix expression: \nInfix expression: ";
    const auto operand = [](std::size_t i) { return static_cast<char>('a' + i % 26); };
    const auto flush = [&chunk](bool force) {
        if (!force && chunk.size() < (1 << 20))
            return true;
        const bool ok = std::fwrite(chunk.data(), 1, chunk.size(), stdout) == chunk.size();
        chunk.clear();
        return ok;
    };
    bool ok = true;
    if (shape == "left") {
        for (std::size_t i = 0; i < k && ok; ++i) {
            chunk += '(';
            ok = flush(false);
        }
        chunk += operand(0);
        for (std::size_t i = 1; i <= k && ok; ++i) {
            chunk += alphabet::operatorAt(i - 1);
            chunk += operand(i);
            chunk += ')';
            ok = flush(false);
        }
    } else {
        for (std::size_t i = 0; i < k && ok; ++i) {
            chunk += '(';
            chunk += operand(i);
            chunk += alphabet::operatorAt(k - 1 - i);
            ok = flush(false);
        }
        chunk += operand(k);
        for (std::size_t i = 0; i < k && ok; ++i) {
            chunk += ')';
            ok = flush(false);
        }
    }
    chunk += '\n';
    return ok && flush(true) && std::fflush(stdout) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool expect = false;
    std::string arguments[3];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--expect")
            expect = true;
        else if (count < 3)
            arguments[count++] = argument;
    }
    if (count < 2 || !shapes::known(arguments[0])) {
        std::fputs("usage: generate left|right|balanced|random LENGTH [SEED] [--expect]\n", stderr);
        return 2;
    }
    try {
        if (expect && (arguments[0] == "left" || arguments[0] == "right")) {
            if (writeChainOutput(arguments[0], std::stoull(arguments[1])))
                return 0;
            std::perror("generate: write error");
            return 1;
        }
        const std::string postfix =
            shapes::generate(arguments[0], std::stoull(arguments[1]), count > 2 ? std::stoull(arguments[2]) : 1);
        const std::string text =
            expect ? "Enter postfix expression: \nInfix expression: " + shapes::infixByTree(postfix) : postfix;
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fputc('\n', stdout) == EOF ||
            std::fflush(stdout) != 0) {
            std::perror("generate: write error");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "generate: %s\n", e.what());
        return 1;
    }
    return 0;
}
