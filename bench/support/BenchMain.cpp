// main() of the Google Benchmark programs without widgets.

#include "GoogleBench.h"

int main(int argc, char **argv)
{
    return varn::bench::runBenchmarks(argc, argv);
}
