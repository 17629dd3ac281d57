// Throughput of postfixToInfix alone, per shape: the string entry point on a
// copy of the word with the spare capacity the program reserves, and the
// streaming one into a sink that discards the pieces. Each checks its result
// against the tree-based infix once, and the run fails on a wrong one.
#include "shapes.hpp"
#include <postfix_to_infix.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace {

bool wrongResult = false;

void check(benchmark::State& state, const std::string& result, const std::string& expected)
{
    if (result != expected) {
        wrongResult = true;
        state.SkipWithError("the result differs from the tree-based infix");
    }
}

void convert(benchmark::State& state, const char* shape)
{
    const std::string word = shapes::generate(shape, static_cast<std::size_t>(state.range(0)));
    const std::string expected = shapes::infixByTree(word);
    std::string infix;
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy;
        copy.reserve(2 * word.size()); // as the program reads it: the result fits without moving
        copy = word;
        state.ResumeTiming();
        infix = pti::postfixToInfix(std::move(copy));
        benchmark::DoNotOptimize(infix.data());
    }
    check(state, infix, expected);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void stream(benchmark::State& state, const char* shape)
{
    const std::string word = shapes::generate(shape, static_cast<std::size_t>(state.range(0)));
    const std::string expected = shapes::infixByTree(word);
    std::size_t written = 0;
    const auto discard = [&written](std::string_view piece) {
        benchmark::DoNotOptimize(piece.data());
        written += piece.size();
        return true;
    };
    for (auto _ : state) {
        written = 0;
        benchmark::DoNotOptimize(pti::postfixToInfix(std::string_view(word), discard));
    }
    if (written != expected.size()) {
        wrongResult = true;
        state.SkipWithError("the streamed result has the wrong length");
    }
    std::string joined;
    pti::postfixToInfix(std::string_view(word), [&joined](std::string_view piece) {
        joined += piece;
        return true;
    });
    check(state, joined, expected);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// 64 KB words fit in a cache; 16 MB ones in none.
void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(convert, left, "left")->Apply(sizes);
BENCHMARK_CAPTURE(convert, right, "right")->Apply(sizes);
BENCHMARK_CAPTURE(convert, balanced, "balanced")->Apply(sizes);
BENCHMARK_CAPTURE(convert, random, "random")->Apply(sizes);
BENCHMARK_CAPTURE(stream, left, "left")->Apply(sizes);
BENCHMARK_CAPTURE(stream, right, "right")->Apply(sizes);
BENCHMARK_CAPTURE(stream, balanced, "balanced")->Apply(sizes);
BENCHMARK_CAPTURE(stream, random, "random")->Apply(sizes);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (wrongResult)
        std::fputs("conversion_bench: a result was wrong\n", stderr);
    return wrongResult ? 1 : 0;
}
