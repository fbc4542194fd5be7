// Launch to the first window: Varn's program (its own main and code, built
// once more with the probe) against a minimal Qt Widgets window showing one
// label, both started as processes with the offscreen platform and
// the same fresh settings folders, alternating who goes first in every round.
// Each is timed from just before its process starts until it reports that its
// first window was exposed and painted (FirstWindowProbe.h); the program then
// ends, untimed. Both run on the CPU the benchmark started on: on a machine
// whose CPUs run at different speeds, the two would otherwise often land on
// CPUs of different speeds within one round.

#include "GoogleBench.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace varn::bench;

namespace {

// The environment of both programs: the caller's, with the platform and
// settings folders of their own.
std::vector<std::string> launchEnvironment(const std::string &home)
{
    std::vector<std::string> out;
    const char *replaced[] = {"QT_QPA_PLATFORM=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                              "XDG_CACHE_HOME=", "XDG_STATE_HOME="};
    for (char **entry = environ; *entry; ++entry) {
        bool keep = true;
        for (const char *name : replaced)
            keep = keep && std::strncmp(*entry, name, std::strlen(name)) != 0;
        if (keep)
            out.emplace_back(*entry);
    }
    out.emplace_back("QT_QPA_PLATFORM=offscreen");
    for (const char *folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        out.emplace_back(std::string(folder) + "=" + home + "/" + folder);
    return out;
}

// Starts the program and returns the seconds until it printed the probe's
// line; waits for its end after that. Negative when it never printed it.
double launch(const char *program, const std::vector<std::string> &environment)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char *> envp;
    for (const std::string &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    double seconds = -1;
    if (spawned == 0) {
        std::string output;
        char buffer[4096];
        pollfd watch{pipeEnds[0], POLLIN, 0};
        while (output.find("first window shown\n") == std::string::npos && poll(&watch, 1, 60000) > 0) {
            const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            output.append(buffer, std::size_t(got));
        }
        if (output.find("first window shown\n") != std::string::npos)
            seconds = secondsSince(start);
        else
            kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(pipeEnds[0]);
    return seconds;
}

// Keeps this process, and the programs it starts, on the CPU it runs on now.
void stayOnThisCpu()
{
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

void BM_LaunchFirstWindow(benchmark::State &state)
{
    stayOnThisCpu();
    char folder[] = "/tmp/varn-launch-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::vector<std::string> environment = launchEnvironment(folder);
    bool failed = false;
    auto timed = [&](const char *program) {
        const double seconds = launch(program, environment);
        failed = failed || seconds < 0;
        return seconds;
    };
    // Once each first: both read their libraries from the cache, and Varn
    // finds the settings it wrote, as on every later start.
    timed(VARN_PROGRAM);
    timed(MINIMAL_PROGRAM);
    Rounds rounds;
    int round = 0;
    for (auto _ : state) {
        runRound(rounds, round++, [&] { return timed(VARN_PROGRAM); }, [&] { return timed(MINIMAL_PROGRAM); });
        state.SetIterationTime(rounds.varn.back());
    }
    std::filesystem::remove_all(folder);
    if (failed) {
        state.SkipWithError("a program did not report its first window");
        return;
    }
    state.counters["minimal_ms"] = median(rounds.anchor) * 1e3;
    state.counters["varn_ms"] = median(rounds.varn) * 1e3;
    state.counters["ratio"] = rounds.ratio();
    recordRatio("launch_first_window", rounds);
}

BENCHMARK(BM_LaunchFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

} // namespace
