// The SQL editor against a plain QPlainTextEdit without colouring, both
// shown offscreen with the same font and size, alternating in every round:
// - one keystroke (a letter typed, then taken back) in the middle of a
//   199,000-unit script of many lines and long block comments, until the
//   visible lines are painted, colouring and the edit signal included;
// - opening a 10 MB script (above the colouring limit) until painted.
// - the colouring pass alone over the 199,000-unit script, for scale.
// Each comparison reports both times and their ratio (editor / plain).

#include "editor/SQLColouring.h"
#include "editor/SQLEditorView.h"
#include "editor/SQLTextEdit.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <chrono>

using namespace varn;

namespace {

using Clock = std::chrono::steady_clock;

QString script(qsizetype length)
{
    const QString piece = QStringLiteral(
        "/* Monthly totals per customer.\n"
        "   The figures are taken from the orders that were shipped, not merely\n"
        "   placed; returns are subtracted in the second step below. */\n"
        "SELECT c.id, c.\"Name\", sum(o.total) AS total, count(*) AS orders\n"
        "  FROM customers c JOIN orders o ON o.customer_id = c.id\n"
        " WHERE o.shipped_at >= $1 AND o.status <> 'cancelled' -- keep returns\n"
        " GROUP BY c.id, c.\"Name\" HAVING sum(o.total) > 1000.50 ORDER BY total DESC;\n\n");
    QString text;
    text.reserve(length + piece.size());
    while (text.size() < length)
        text += piece;
    text.truncate(length);
    return text;
}

void settle(QPlainTextEdit *edit)
{
    edit->viewport()->repaint();
}

template <typename Work>
double secondsOf(Work &&work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void keystroke(QPlainTextEdit *edit, int step)
{
    const bool type = step % 2 == 0;
    QKeyEvent press(QEvent::KeyPress, type ? Qt::Key_X : Qt::Key_Backspace, Qt::NoModifier,
                    type ? QStringLiteral("x") : QString());
    QCoreApplication::sendEvent(edit, &press);
    settle(edit);
}

void placeInTheMiddle(QPlainTextEdit *edit, const QString &text)
{
    // Inside a statement line in the middle of the script.
    const qsizetype at = text.indexOf(QStringLiteral("JOIN orders"), text.size() / 2);
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(int(at));
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
}

// The two contenders, shown side by side with the same font and size.
struct Contenders
{
    Contenders()
    {
        plain.setFont(editor.textEdit()->font());
        plain.resize(900, 700);
        editor.resize(900, 700);
        plain.show();
        editor.show();
        QCoreApplication::processEvents();
    }

    QPlainTextEdit plain;
    SQLEditorView editor;
};

void BM_Keystroke(benchmark::State &state)
{
    const QString text = script(199000);
    Contenders contenders;
    QPlainTextEdit &plain = contenders.plain;
    SQLEditorView &editor = contenders.editor;
    plain.setPlainText(text);
    editor.setText(text);
    QCoreApplication::processEvents();
    placeInTheMiddle(&plain, text);
    placeInTheMiddle(editor.textEdit(), text);
    settle(&plain);
    settle(editor.textEdit());

    double plainSeconds = 0;
    double editorSeconds = 0;
    int step = 0;
    for (auto _ : state) {
        plainSeconds += secondsOf([&] { keystroke(&plain, step); });
        const double seconds = secondsOf([&] { keystroke(editor.textEdit(), step); });
        editorSeconds += seconds;
        state.SetIterationTime(seconds);
        ++step;
    }
    const double rounds = double(state.iterations());
    state.counters["plain_us"] = plainSeconds / rounds * 1e6;
    state.counters["editor_us"] = editorSeconds / rounds * 1e6;
    state.counters["ratio"] = editorSeconds / plainSeconds;
}

void BM_Open10MB(benchmark::State &state)
{
    const QString text = script(10 * 1024 * 1024);
    Contenders contenders;
    QPlainTextEdit &plain = contenders.plain;
    SQLEditorView &editor = contenders.editor;

    double plainSeconds = 0;
    double editorSeconds = 0;
    for (auto _ : state) {
        plainSeconds += secondsOf([&] {
            plain.setPlainText(text);
            settle(&plain);
        });
        const double seconds = secondsOf([&] {
            editor.setText(text);
            settle(editor.textEdit());
        });
        editorSeconds += seconds;
        state.SetIterationTime(seconds);
        plain.setPlainText(QString());
        editor.setText(QString());
        QCoreApplication::processEvents();
    }
    const double rounds = double(state.iterations());
    state.counters["plain_ms"] = plainSeconds / rounds * 1e3;
    state.counters["editor_ms"] = editorSeconds / rounds * 1e3;
    state.counters["ratio"] = editorSeconds / plainSeconds;
}

// The colouring pass alone over the same script, for scale.
void BM_ColourScript(benchmark::State &state)
{
    const QString text = script(199000);
    std::vector<SQLColour> colours;
    for (auto _ : state) {
        colourSQL(text, colours);
        benchmark::DoNotOptimize(colours.data());
    }
}

BENCHMARK(BM_ColourScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Keystroke)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(BM_Open10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
