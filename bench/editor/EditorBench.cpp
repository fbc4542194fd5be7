// The SQL editor, bound to a query tab as the query screen binds it, against
// a plain QPlainTextEdit without colouring, both shown offscreen with the
// same font and size, alternating in every round:
// - one keystroke (a letter typed, then taken back) in the middle of a
//   199,000-unit script of many lines and long block comments, until the
//   visible lines are painted, colouring and the tab's copy of the text
//   included;
// - natural keystrokes (typing, Backspace at a line's end and inside a
//   line, Return) in a 10,000-line script, coloured and above the colouring
//   limit: the key, then the event loop until nothing is pending, each
//   editor painting what it chose to;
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
#include <QHash>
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
// editor bound to a query tab of its own, which holds `text` from the
// start, as a tab opened with a saved script does (the plain view is given
// the same text the same way).
struct Contenders
{
    explicit Contenders(const QString &text = QString())
    {
        tab->setSql(text);
        plain.setPlainText(text);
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

// Counts what the event loop delivers and the area each watched widget
// paints.
class EventWatch : public QObject
{
public:
    EventWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~EventWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    // Runs the event loop until a pass delivers nothing: the update
    // requests, their paints and whatever those post in turn.
    void drain()
    {
        for (int pass = 0; pass < 100; ++pass) {
            const quint64 before = m_events;
            QCoreApplication::processEvents();
            if (m_events == before)
                return;
        }
    }

    void watchPaints(QWidget *widget, quint64 *area) { m_painted.insert(widget, area); }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        ++m_events;
        if (event->type() == QEvent::Paint)
            if (quint64 *area = m_painted.value(object)) {
                const QRect rect = static_cast<QPaintEvent *>(event)->rect();
                *area += quint64(rect.width()) * quint64(rect.height());
            }
        return false;
    }

private:
    quint64 m_events = 0;
    QHash<QObject *, quint64 *> m_painted;
};

// What a user does while writing a script: a letter typed at a line's end
// and taken back with Backspace, a letter taken out of a line with
// Backspace and typed again, and a line broken with Return, then joined again
// with Backspace so that the script is as it was after the six. The join is
// timed but left out of the ratio, which counts the keystrokes named: it
// would weigh a second whole-view repaint in.
struct NaturalStep
{
    const char *name;
    int key;
    QString typed;
    qsizetype cursor; // where the cursor is before the key
    bool counted = true;
};

QList<NaturalStep> naturalSteps(const QString &text, const QString &lineEnd, const QString &inside,
                                const QString &unindented)
{
    const qsizetype middle = text.size() / 2;
    const qsizetype end = text.indexOf(lineEnd + u'\n', middle) + lineEnd.size();
    const qsizetype in = text.indexOf(inside, middle) + inside.size();
    const qsizetype open = text.indexOf(u'\n' + unindented + u'\n', middle) + 1 + unindented.size();
    const QString letter = text.mid(in - 1, 1);
    return {
        {"type_at_line_end", Qt::Key_X, QStringLiteral("x"), end},
        {"backspace_at_line_end", Qt::Key_Backspace, QString(), end + 1},
        {"backspace_inside_line", Qt::Key_Backspace, QString(), in},
        {"type_inside_line", Qt::Key_A + (letter.front().toLower().unicode() - u'a'), letter, in - 1},
        {"return", Qt::Key_Return, QString(), open},
        {"backspace_joining_lines", Qt::Key_Backspace, QString(), open + 1, false},
    };
}

// Both editors hold `text`, each in a shown window of the same size with the
// same font, and take the same keystrokes near the middle of the script: the
// key event, then the event loop until nothing is pending, each editor
// painting what it chose to. Each keystroke is a round; who goes first
// alternates from one pass over the six steps to the next, and the window
// whose editor takes the key is made active first, untimed. The ratio is
// the median of the counted keystrokes' ratios; each step's own is a
// counter.
void timeNaturalKeystrokes(benchmark::State &state, const QString &text, const QList<NaturalStep> &steps,
                           const char *workload)
{
    Contenders contenders(text);
    QPlainTextEdit &plain = contenders.plain;
    SQLEditorView &editor = contenders.editor;
    SQLTextEdit *edit = editor.textEdit();
    EventWatch watch;
    watch.drain();
    if (editor.text() != text || contenders.tab->sql() != text || edit->blockCount() != plain.blockCount()
        || plain.blockCount() != 10'000) {
        state.SkipWithError("the editor does not show the tab's 10,000 lines");
        return;
    }
    for (const NaturalStep &step : steps)
        if (step.cursor <= 0 || step.cursor >= text.size()) {
            state.SkipWithError("a step's place is missing from the script");
            return;
        }
    placeInTheMiddle(&plain, text);
    placeInTheMiddle(edit, text);

    std::vector<quint64> plainArea(std::size_t(steps.size())), editorArea(std::size_t(steps.size()));
    quint64 plainPainted = 0, editorPainted = 0;
    watch.watchPaints(plain.viewport(), &plainPainted);
    watch.watchPaints(edit->viewport(), &editorPainted);
    watch.watchPaints(edit->lineNumberArea(), &editorPainted);

    auto key = [&](QPlainTextEdit *target, const NaturalStep &step, quint64 &painted, quint64 &area) {
        // Untimed: the window made active and the cursor put in place.
        target->activateWindow();
        target->setFocus();
        if (target->textCursor().position() != step.cursor || target->textCursor().hasSelection()) {
            QTextCursor cursor = target->textCursor();
            cursor.setPosition(int(step.cursor));
            target->setTextCursor(cursor);
        }
        watch.drain();
        painted = 0;
        const double seconds = secondsOf([&] {
            QKeyEvent press(QEvent::KeyPress, step.key, Qt::NoModifier, step.typed);
            QCoreApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, step.key, Qt::NoModifier, step.typed);
            QCoreApplication::sendEvent(target, &release);
            watch.drain();
        });
        area += painted;
        return seconds;
    };

    // Every keystroke is a round of its own: a Return that repaints the
    // whole view in both weighs as much as a letter typed.
    Rounds rounds;
    std::vector<Rounds> perStep(std::size_t(steps.size()));
    int round = 0;
    for (auto _ : state) {
        double editorSeconds = 0;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const NaturalStep &step = steps[i];
            Rounds &one = perStep[std::size_t(i)];
            runRound(
                one, round, [&] { return key(edit, step, editorPainted, editorArea[std::size_t(i)]); },
                [&] { return key(&plain, step, plainPainted, plainArea[std::size_t(i)]); });
            if (step.counted)
                rounds.add(one.varn.back(), one.anchor.back());
            editorSeconds += one.varn.back();
        }
        state.SetIterationTime(editorSeconds);
        ++round;
    }
    if (contenders.tab->sql() != text || editor.text() != text || plain.toPlainText() != text)
        state.SkipWithError("the keystrokes did not leave the script as it was");
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const std::string name = steps[i].name;
        const Rounds &one = perStep[std::size_t(i)];
        state.counters[name + "_plain_us"] = median(one.anchor) * 1e6;
        state.counters[name + "_editor_us"] = median(one.varn) * 1e6;
        state.counters[name + "_ratio"] = one.ratio();
        // Pixels painted per key, both viewports (and the editor's numbers).
        state.counters[name + "_plain_px"] = double(plainArea[std::size_t(i)]) / double(std::max(round, 1));
        state.counters[name + "_editor_px"] = double(editorArea[std::size_t(i)]) / double(std::max(round, 1));
    }
    report(state, rounds, workload, 1e6, "us");
}

// 10,000 short lines, under the colouring limit.
QString colouredScriptLines(int lines)
{
    const QStringList piece = {
        QStringLiteral("-- totals"),       QStringLiteral("SELECT c.id,"),    QStringLiteral("  c.\"Name\","),
        QStringLiteral("  sum(o.total),"), QStringLiteral("  count(*) AS n"), QStringLiteral("FROM customers c"),
        QStringLiteral("JOIN orders o"),   QStringLiteral("  ON o.cid = c.id"), QStringLiteral("WHERE o.at >= $1"),
        QStringLiteral("  AND o.st <> 'x'"), QStringLiteral("/* shipped"),    QStringLiteral("   only */"),
        QStringLiteral("GROUP BY c.id"),   QStringLiteral("HAVING sum(o.n)"), QStringLiteral("  > 1000.50"),
        QStringLiteral("ORDER BY 3 DESC;"),
    };
    QStringList text;
    for (int line = 0; line < lines; ++line)
        text.append(piece[line % piece.size()]);
    return text.join(u'\n');
}

void BM_KeystrokeNatural(benchmark::State &state)
{
    const QString text = colouredScriptLines(10'000);
    if (text.size() > sqlColouringLimit)
        state.SkipWithError("the script is too long to be coloured");
    timeNaturalKeystrokes(state,
                          text, naturalSteps(text, QStringLiteral("  ON o.cid = c.id"), QStringLiteral("WHERE o.a"),
                                             QStringLiteral("GROUP BY c.id")),
                          "editor_keystroke_natural");
}

void BM_KeystrokeNaturalUncoloured(benchmark::State &state)
{
    const QString text = scriptLines(10'000);
    if (text.size() <= sqlColouringLimit)
        state.SkipWithError("the script is short enough to be coloured");
    timeNaturalKeystrokes(state, text,
                          naturalSteps(text, QStringLiteral("JOIN orders o ON o.customer_id = c.id"),
                                       QStringLiteral("JOIN or"), QStringLiteral("SELECT c.id, c.\"Name\", "
                                                                                 "sum(o.total) AS total, count(*) AS orders")),
                          "editor_keystroke_natural_uncoloured");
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
BENCHMARK(BM_KeystrokeNatural)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_KeystrokeNaturalUncoloured)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_Open10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
