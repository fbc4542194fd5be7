// Statement splitter throughput on a generated 10 MB script, and the time to
// find the statement under a cursor at the script's end. The split's anchor
// is the physical bound: a plain scan of the same text that notes where
// every semicolon is and knows nothing of quotes or comments. Each
// iteration is a round of both, who goes first alternating.

#include "data/StatementSplitter.h"

#include "GoogleBench.h"

#include <benchmark/benchmark.h>
#include <vector>

#include <QString>

namespace {

// Mixed statements: plain queries, strings holding semicolons and quotes,
// E-strings, quoted identifiers, line and nested block comments, CR LF line
// ends and dollar-quoted function bodies, with some non-ASCII text.
QString makeScript(qsizetype targetBytes)
{
    const QString pieces[] = {
        QStringLiteral("SELECT id, name, \"Created At\" FROM public.orders WHERE status = 'open; pending' AND id > 42;\n"),
        QStringLiteral("-- totals per customer; refreshed nightly\r\nSELECT customer_id, sum(amount) FROM sales GROUP BY 1 ORDER BY 2 DESC LIMIT 100;\r\n"),
        QStringLiteral("INSERT INTO notes (body, tag) VALUES ('it''s done; really', E'line\\nbreak \\' quote'), ('Größe ☕', 'x');\n"),
        QStringLiteral("/* maintenance /* nested; */ block */ UPDATE accounts SET balance = balance * 1.01 WHERE kind = 'savings';\n"),
        QStringLiteral("CREATE OR REPLACE FUNCTION bump(n integer) RETURNS integer LANGUAGE plpgsql AS $body$\n"
                       "DECLARE\n  r integer;\nBEGIN\n  r := n + 1; -- step\n  RAISE NOTICE 'bumped %; ok', r;\n"
                       "  RETURN r;\nEND;\n$body$;\n"),
        QStringLiteral("DO $$ BEGIN PERFORM pg_sleep(0); END $$;\n"),
        QStringLiteral("SELECT $1::text, \"a;b\" FROM t WHERE x = ANY($2);\n\n"),
    };
    QString script;
    script.reserve(targetBytes + 1024);
    qsizetype bytes = 0;
    for (qsizetype i = 0; bytes < targetBytes; ++i) {
        const QString &piece = pieces[i % std::size(pieces)];
        script += piece;
        bytes += piece.toUtf8().size();
    }
    return script;
}

const QString &script()
{
    static const QString text = makeScript(10 * 1024 * 1024);
    return text;
}

// The offsets of every semicolon in the text.
std::vector<qsizetype> semicolons(const QString &text)
{
    std::vector<qsizetype> offsets;
    const QChar *units = text.constData();
    for (qsizetype i = 0, n = text.size(); i < n; ++i)
        if (units[i] == u';')
            offsets.push_back(i);
    return offsets;
}

void BM_Split(benchmark::State &state)
{
    const QString &text = script();
    const qint64 bytes = text.toUtf8().size();
    qsizetype statements = 0, scanned = 0;
    const varn::bench::Rounds rounds = varn::bench::timeRounds(
        state, 1,
        [&](int) {
            const auto result = varn::StatementSplitter::split(text);
            statements = result.size();
            benchmark::DoNotOptimize(result.constData());
        },
        [&](int) {
            const std::vector<qsizetype> offsets = semicolons(text);
            scanned = qsizetype(offsets.size());
            benchmark::DoNotOptimize(offsets.data());
        });
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["statements"] = double(statements);
    state.counters["semicolons"] = double(scanned);
    state.counters["scan_ms"] = varn::bench::median(rounds.anchor) * 1e3;
    state.counters["ratio"] = rounds.ratio();
    varn::bench::recordRatio("splitter_10mb", rounds);
}
BENCHMARK(BM_Split)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StatementAtEnd(benchmark::State &state)
{
    const QString &text = script();
    for (auto _ : state) {
        auto found = varn::StatementSplitter::statement(text.size(), text);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_StatementAtEnd)->Unit(benchmark::kMillisecond);

} // namespace
