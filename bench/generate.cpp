// generate SHAPE LENGTH [SEED] [--expect]
// Writes a postfix expression of the shape and length, with an end-of-line, to
// standard output; with --expect, writes instead the whole standard output
// that the converter must give for it, computed by an independent method.
#include "shapes.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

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
