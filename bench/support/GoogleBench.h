#pragma once

// What the Google Benchmark programs share: timing Varn and its anchor
// round by round inside a case, and a main() that prints the ratio lines
// last.

#include "Ratio.h"

#include <benchmark/benchmark.h>

namespace varn::bench {

// One round of both per iteration of `state`, each called with the
// iteration's number and timed, who goes first alternating every `stride`
// iterations (2 where steps come in pairs, like a letter typed and taken
// back, so that each order does both). `between`, untimed, follows every
// round. Varn's time is the iteration's; set UseManualTime() on the case.
template <typename Varn, typename Anchor, typename Between = void (*)()>
Rounds timeRounds(benchmark::State &state, int stride, Varn &&varn, Anchor &&anchor, Between &&between = [] {})
{
    Rounds rounds;
    int iteration = 0;
    for (auto _ : state) {
        runRound(
            rounds, iteration / stride, [&] { return secondsOf([&] { varn(iteration); }); },
            [&] { return secondsOf([&] { anchor(iteration); }); });
        state.SetIterationTime(rounds.varn.back());
        between();
        ++iteration;
    }
    return rounds;
}

// Runs the cases the command line selects, then prints the ratio lines.
inline int runBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}

} // namespace varn::bench
