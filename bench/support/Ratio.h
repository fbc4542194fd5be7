#pragma once

// The figure every benchmark ends with: for each workload, Varn's time over
// its anchor's (the same work done by the plainest tool that does it), the
// median of rounds in which the two alternate who goes first. Printed last,
// one line per workload: "ratio: WORKLOAD MEDIAN".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace varn::bench {

// The middle value; the mean of the two middle ones for an even count.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Work>
double secondsOf(Work &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return secondsSince(start);
}

// Seconds of Varn and of its anchor, one pair per round.
struct Rounds
{
    std::vector<double> varn, anchor;

    void add(double varnSeconds, double anchorSeconds)
    {
        varn.push_back(varnSeconds);
        anchor.push_back(anchorSeconds);
    }

    // The median of the rounds' Varn / anchor.
    double ratio() const
    {
        std::vector<double> ratios;
        for (size_t round = 0; round < varn.size() && round < anchor.size(); ++round)
            ratios.push_back(varn[round] / anchor[round]);
        return median(ratios);
    }
};

// One round of `varn` and `anchor`, each returning its seconds, added to
// `rounds`; Varn goes first in every other round.
template <typename Varn, typename Anchor>
void runRound(Rounds &rounds, int round, Varn &&varn, Anchor &&anchor)
{
    double v = 0, a = 0;
    if (round % 2 == 0) {
        v = varn();
        a = anchor();
    } else {
        a = anchor();
        v = varn();
    }
    rounds.add(v, a);
}

// `rounds` such rounds.
template <typename Varn, typename Anchor>
Rounds alternate(int rounds, Varn &&varn, Anchor &&anchor)
{
    Rounds out;
    for (int round = 0; round < rounds; ++round)
        runRound(out, round, varn, anchor);
    return out;
}

inline std::vector<std::pair<std::string, double>> &recordedRatios()
{
    static std::vector<std::pair<std::string, double>> ratios;
    return ratios;
}

// Keeps the workload's ratio for printRatios(); a later figure for the same
// workload replaces the earlier one (a benchmark library may run a case
// more than once).
inline void recordRatio(const std::string &workload, double ratio)
{
    auto &ratios = recordedRatios();
    for (auto &[name, value] : ratios)
        if (name == workload) {
            value = ratio;
            return;
        }
    ratios.emplace_back(workload, ratio);
}

inline void recordRatio(const std::string &workload, const Rounds &rounds)
{
    recordRatio(workload, rounds.ratio());
}

// The kept ratios, one line each in the order first recorded, after
// everything printed so far.
inline void printRatios()
{
    std::fflush(stdout);
    for (const auto &[workload, ratio] : recordedRatios())
        std::printf("ratio: %s %.3f\n", workload.c_str(), ratio);
    std::fflush(stdout);
}

} // namespace varn::bench
