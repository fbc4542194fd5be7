#pragma once

// A table of the test database opened in a workspace's data browser, and
// its rows exported and imported as the sheets do, for the tests that run
// the browser, export and import against the test servers.

#include "core/SQLIdentifier.h"
#include "model/DataBrowseModel.h"
#include "model/WorkspaceModel.h"
#include "postgres/PostgresSession.h"
#include "transfer/ExportSheet.h"
#include "transfer/ImportJob.h"
#include "transfer/ImportSheetState.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <memory>

namespace varn::testenv {

// Lets go of the browser, then disconnects the workspace and lets go of it.
inline void closeWorkspace(std::shared_ptr<DataBrowseModel> &browse, std::shared_ptr<WorkspaceModel> &workspace)
{
    browse.reset();
    if (workspace)
        QCoro::waitFor(workspace->disconnect());
    workspace.reset();
}

// The workspace's browser of `schema`.`name`, its first page loaded.
inline std::shared_ptr<DataBrowseModel> loadedBrowser(WorkspaceModel &workspace, PostgresSession &admin,
                                                      const QString &schema, const QString &name)
{
    RelationInfo relation;
    relation.oid = quint32(admin.execute("SELECT $1::regclass::oid::int8", {SQLIdentifier::qualified(schema, name)})
                               .value(0, 0)
                               .intValue());
    relation.schema = schema;
    relation.name = name;
    relation.kind = RelationKind::table;
    auto model = std::make_shared<DataBrowseModel>(&workspace, relation);
    QCoro::waitFor(model->load());
    EXPECT_EQ(model->error(), std::nullopt) << model->error().value_or("").toStdString();
    return model;
}

// The export sheet's run of the browser's page or entire table to `path`.
inline void exportBrowsed(DataBrowseModel &browse, const QString &tableName, const QString &path, ExportFormat format,
                          ExportScope scope, const QString &nullToken, bool header)
{
    ExportSheet sheet(&browse, browse.resultColumns(), browse.rows(), tableName);
    sheet.setFormat(format);
    sheet.setScope(scope);
    sheet.setIncludeHeader(header);
    sheet.setNullToken(nullToken);
    sheet.exportTo(path);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.isExporting(); }, 30000));
    EXPECT_EQ(sheet.error(), std::nullopt) << sheet.error().value_or("").toStdString();
}

// The import of the CSV file into the browser's table with the sheet's
// defaults; the report it ends with.
inline QString importCsv(const std::shared_ptr<DataBrowseModel> &target, const QString &path)
{
    ImportSheetState state(target->columns());
    state.chooseFile(path);
    EXPECT_TRUE(state.reader());
    if (!state.reader())
        return {};
    QString report;
    QPointer<ImportJob> job = ImportJob::start(target, state.mappedColumns(), *state.reader());
    QObject::connect(job, &ImportJob::reportChanged, [&report](const QString &text) { report = text; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !job; }, 30000));
    return report;
}

} // namespace varn::testenv
