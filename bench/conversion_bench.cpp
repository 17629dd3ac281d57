// Throughput of postfixToInfix alone, per shape, on words that fit in no cache.
#include "shapes.hpp"
#include <postfix_to_infix.hpp>

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

namespace {

void convert(benchmark::State& state, const char* shape)
{
    const std::string word = shapes::generate(shape, static_cast<std::size_t>(state.range(0)));
    std::size_t resultLength = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string copy = word;
        state.ResumeTiming();
        std::string infix = postfixToInfix(std::move(copy));
        resultLength = infix.size();
        benchmark::DoNotOptimize(infix.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.counters["result_bytes"] = static_cast<double>(resultLength);
}

} // namespace

BENCHMARK_CAPTURE(convert, left, "left")->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, right, "right")->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, balanced, "balanced")->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert, random, "random")->Arg(16 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
