/*
 * Sets up import tests over a connected browser of the orders table, whose fake session answers
 * each statement through one responder. Before calling import(), a test can set failWhen to make
 * chosen statements throw a server error, and stopDuringRow to call stop() on the running job
 * while that INSERT is answered. import() starts an ImportJob on the browser and records the
 * session's call count and the job's progress and report. It waits until the job finishes and
 * deletes itself. sent() and reloaded() then read only the calls made since that import began.
 */
#pragma once

// A data browser of "public"."orders" (id integer, note text) over a fake
// session that answers INSERTs, fails the statements a test picks, and can
// press Stop while a given row runs; imports run to their end.

#include "ImportTestSupport.h"
#include "QtPrinters.h"
#include "WorkspaceFixture.h"
#include "model/DataBrowseModel.h"
#include "transfer/ImportJob.h"

#include <atomic>
#include <functional>

namespace varn::importtest {

using namespace varn::testing;

constexpr quint32 ordersOID = 10;
// sent() matches INSERTs against this exact text to shorten them, so any change to the job's
// quoting or casts makes INSERTs show up in full.
const QString insertSQL
    = QStringLiteral("INSERT INTO \"public\".\"orders\" (\"id\", \"note\") VALUES ($1::integer, $2::text)");

class ImportFixture : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        session = shopSession();
        session->catalog.columns[ordersOID] = {sampleColumn(1, "id", 23, "integer"), sampleColumn(2, "note", 25, "text")};
        session->setResponder([this](const QString &sql, const SQLParameters &parameters) -> QueryResult {
            // Checked before anything else, so a failed INSERT is not counted in insertsSeen and
            // cannot trigger the stop.
            if (failWhen && failWhen(sql, parameters))
                throw PGServerError("ERROR", "22P02", "invalid input syntax for type integer: \"x\"");
            if (sql.startsWith("INSERT")) {
                // Rows count from 1, so the first INSERT is row 1 and the default stopDuringRow of
                // 0 never matches.
                const int row = ++insertsSeen;
                if (row == stopDuringRow)
                    job->stop(); // the user presses Stop while this row runs
                return textResult({}, {}, "INSERT", 1);
            }
            // Any other statement is answered with its first word as the command tag; for example
            // "BEGIN" yields the tag BEGIN.
            return textResult({}, {}, sql.section(' ', 0, 0));
        });
        workspace = makeWorkspace();
        connect(*workspace);
        browse = std::make_shared<DataBrowseModel>(workspace.get(), sampleRelation(ordersOID, "public", "orders"));
        QCoro::waitFor(browse->load());
        ASSERT_EQ(browse->columns().size(), 2);
    }

    // "1,note 1", "2,note 2", ... without a header.
    static CSVFile rows(int count)
    {
        QByteArray text;
        for (int i = 1; i <= count; ++i)
            text += QByteArray::number(i) + ",note " + QByteArray::number(i) + "\n";
        // Each row ends with a line feed; rows(2) gives "1,note 1\n2,note 2\n".
        return CSVFile(text, CSVReader::Options{",", false, QString()});
    }

    // Runs an import to its end; gives its report.
    QString import(const CSVFile &data,
                   const QList<ImportColumn> &columns = {{"id", "integer", 0}, {"note", "text", 1}})
    {
        // Recorded first, so that sent() and reloaded() see only the statements of this import and
        // not those of setup or an earlier import.
        sentBefore = session->calls().size();
        progress.clear();
        // By default the first field of each CSV row goes to id and the second to note.
        job = ImportJob::start(browse, columns, data);
        EXPECT_TRUE(job);
        QString report;
        bool finished = false;
        // progress is cleared above for each import, so it holds only this run's texts; the report
        // keeps the last text sent.
        QObject::connect(job, &ImportJob::progressTextChanged, [this](const QString &text) { progress << text; });
        QObject::connect(job, &ImportJob::reportChanged, [&report](const QString &text) { report = text; });
        QObject::connect(job, &ImportJob::finished, [&finished] { finished = true; });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        // The job pointer becomes null only once the job has deleted itself, so this also checks
        // that the job does not outlive its run.
        EXPECT_TRUE(waitUntil([this] { return !job; })) << "the job deletes itself";
        return report;
    }

    // The statements of the last import, INSERTs shortened to "INSERT <id>".
    QStringList sent() const
    {
        QStringList list;
        const QList<FakeSession::Call> calls = session->calls().mid(sentBefore);
        // Statements starting with SELECT and a quote are the browser's reload after the import;
        // they are left out here and detected by reloaded() instead.
        for (const FakeSession::Call &call : calls) {
            if (call.sql == insertSQL)
                list << "INSERT " + call.parameters.value(0).value_or("NULL");
            else if (!call.sql.startsWith("SELECT \"")) // the browser's reload
                list << call.sql;
        }
        return list;
    }

    bool reloaded() const
    {
        const QList<FakeSession::Call> calls = session->calls().mid(sentBefore);
        return std::any_of(calls.begin(), calls.end(), [](const auto &c) { return c.sql.startsWith("SELECT \""); });
    }

    std::shared_ptr<FakeSession> session;
    std::shared_ptr<WorkspaceModel> workspace;
    std::shared_ptr<DataBrowseModel> browse;
    // Shared with the responder, which calls stop() through it. It becomes null when the job
    // deletes itself, and import() waits for that.
    QPointer<ImportJob> job;
    std::function<bool(const QString &, const SQLParameters &)> failWhen;
    // Atomic because the responder updates it while the job is running. It is never reset here, so
    // stopDuringRow counts INSERTs across all imports of one test.
    std::atomic<int> insertsSeen{0};
    int stopDuringRow = 0;
    qsizetype sentBefore = 0;
    QStringList progress;
};

} // namespace varn::importtest
