// The system viewer's full refresh (every process with its details and threads, from /proc)
// against `ps -eLo pid,ppid,tid,comm` on the same machine, the same number of times each.
// Prints the medians, their ratio and how many processes and threads were read.
//
//   bench_process_snapshot [runs]        (default 21)
#include "diagnostics/ProcessSnapshot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs ps and reads all it writes, as a caller of it must; the number of lines.
long runPs() {
    FILE* ps = ::popen("ps -eLo pid,ppid,tid,comm", "r");
    if (ps == nullptr) {
        std::perror("ps");
        std::exit(1);
    }
    char buffer[65536];
    long lines = 0;
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, ps)) > 0) {
        lines += std::count(buffer, buffer + got, '\n');
    }
    if (::pclose(ps) != 0) {
        std::fprintf(stderr, "ps failed\n");
        std::exit(1);
    }
    return lines;
}

} // namespace

int main(int argc, char* argv[]) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const kv::diagnostics::ProcFs proc;
    std::vector<double> ours;
    std::vector<double> theirs;
    std::size_t processes = 0;
    std::size_t threads = 0;
    long psLines = 0;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        const auto all = proc.processes();
        std::size_t seen = 0;
        for (const auto& p : all) {
            seen += proc.threads(p.pid).size();
        }
        ours.push_back(millisecondsSince(start));
        processes = all.size();
        threads = seen;

        const Clock::time_point psStart = Clock::now();
        psLines = runPs();
        theirs.push_back(millisecondsSince(psStart));
    }
    const double a = median(ours);
    const double b = median(theirs);
    std::printf("runs %d, processes %zu, threads %zu (ps: %ld lines with header)\n", runs,
                processes, threads, psLines);
    std::printf("full refresh median %.3f ms, ps median %.3f ms, ratio %.2f\n", a, b, a / b);
    return 0;
}
