// main() of the benchmarks that need widgets: Google Benchmark inside a
// QApplication, drawing offscreen unless QT_QPA_PLATFORM says otherwise.

#include "GoogleBench.h"

#include <QApplication>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return varn::bench::runBenchmarks(argc, argv);
}
