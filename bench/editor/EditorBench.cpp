// The SQL editor, bound to a query tab as the query screen binds it, against
// a plain QPlainTextEdit without colouring, both shown offscreen with the
// same font and size, alternating in every round:
// - one keystroke (a letter typed, then taken back) in the middle of a
//   199,000-unit script of many lines and long block comments, until the
//   visible lines are painted, colouring and the tab's copy of the text
//   included;
// - the same keystroke in a 10,000-line script until the whole editing
//   widget is painted again, the line numbers in its margin included;
// - opening a 10 MB script (above the colouring limit) until painted.
// - the colouring pass alone over the 199,000-unit script, for scale.
// Each round times both, who goes first alternating; each comparison
// reports both medians and the median of the rounds' editor / plain.

#include "editor/SQLColouring.h"
#include "editor/SQLEditorView.h"
#include "editor/SQLTextEdit.h"
#include "model/QueryTabModel.h"
#include "query/QueryEditorBinding.h"

#include "GoogleBench.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <memory>

using namespace varn;
using namespace varn::bench;

namespace {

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

// Paints the whole editing widget, the line numbers in its margin included.
void paintWhole(QPlainTextEdit *edit)
{
    edit->repaint();
}

// A letter typed or taken back, then `show` paints.
void keystroke(QPlainTextEdit *edit, int step, void (*show)(QPlainTextEdit *))
{
    const bool type = step % 2 == 0;
    QKeyEvent press(QEvent::KeyPress, type ? Qt::Key_X : Qt::Key_Backspace, Qt::NoModifier,
                    type ? QStringLiteral("x") : QString());
    QCoreApplication::sendEvent(edit, &press);
    show(edit);
}

// The first `lines` lines of the script.
QString scriptLines(int lines)
{
    QString text = script(qsizetype(lines) * 80);
    qsizetype end = 0;
    for (int line = 0; line < lines; ++line)
        end = text.indexOf(u'\n', end) + 1;
    text.truncate(end - 1);
    return text;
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

// Both medians as counters, and the ratio for the closing line.
void report(benchmark::State &state, const Rounds &rounds, const char *workload, double scale, const char *unit)
{
    state.counters[std::string("plain_") + unit] = median(rounds.anchor) * scale;
    state.counters[std::string("editor_") + unit] = median(rounds.varn) * scale;
    state.counters["ratio"] = rounds.ratio();
    recordRatio(workload, rounds);
}

// The two contenders, shown side by side with the same font and size; the
// editor bound to a query tab of its own.
struct Contenders
{
    Contenders()
    {
        (new QueryEditorBinding(&editor))->setTab(tab.get());
        plain.setFont(editor.textEdit()->font());
        plain.resize(900, 700);
        editor.resize(900, 700);
        plain.show();
        editor.show();
        QCoreApplication::processEvents();
    }

    QPlainTextEdit plain;
    SQLEditorView editor;
    std::shared_ptr<QueryTabModel> tab = std::make_shared<QueryTabModel>(nullptr);
};

// Both editors hold `text` with the cursor in its middle, then take the same
// steps: a letter typed, or taken back, each followed by `show`.
void timeKeystrokes(benchmark::State &state, const QString &text, void (*show)(QPlainTextEdit *),
                    const char *workload)
{
    Contenders contenders;
    QPlainTextEdit &plain = contenders.plain;
    SQLEditorView &editor = contenders.editor;
    plain.setPlainText(text);
    contenders.tab->setSql(text);
    QCoreApplication::processEvents();
    if (editor.text() != text || contenders.tab->sql() != text
        || editor.textEdit()->blockCount() != plain.blockCount())
        state.SkipWithError("the editor does not show the tab's text");
    placeInTheMiddle(&plain, text);
    placeInTheMiddle(editor.textEdit(), text);
    settle(&plain);
    settle(editor.textEdit());
    QCoreApplication::processEvents();

    const Rounds rounds = timeRounds(
        state, 2, [&](int step) { keystroke(editor.textEdit(), step, show); },
        [&](int step) { keystroke(&plain, step, show); });
    if (contenders.tab->sql() != editor.text() || editor.text() != plain.toPlainText())
        state.SkipWithError("the tab lost the typed text");
    report(state, rounds, workload, 1e6, "us");
}

void BM_Keystroke(benchmark::State &state)
{
    timeKeystrokes(state, script(199000), settle, "editor_keystroke");
}

void BM_Keystroke10kLines(benchmark::State &state)
{
    const QString text = scriptLines(10'000);
    if (text.count(u'\n') != 9'999)
        state.SkipWithError("the script does not have 10,000 lines");
    timeKeystrokes(state, text, paintWhole, "editor_keystroke_10k_lines");
}

void BM_Open10MB(benchmark::State &state)
{
    const QString text = script(10 * 1024 * 1024);
    Contenders contenders;
    QPlainTextEdit &plain = contenders.plain;
    SQLEditorView &editor = contenders.editor;

    const Rounds rounds = timeRounds(
        state, 1,
        [&](int) {
            editor.setText(text);
            settle(editor.textEdit());
        },
        [&](int) {
            plain.setPlainText(text);
            settle(&plain);
        },
        [&] {
            plain.setPlainText(QString());
            editor.setText(QString());
            QCoreApplication::processEvents();
        });
    report(state, rounds, "editor_open_10mb", 1e3, "ms");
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
BENCHMARK(BM_Keystroke10kLines)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(BM_Open10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
