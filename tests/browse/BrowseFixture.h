#pragma once

// A connected workspace over a fake session with three relations for the
// row changes and the sheets that make them:
// - "items" (table): id serial, flag boolean NOT NULL (key id + flag),
//   total generated, note text, seq identity;
// - "items_view" (view): the same columns, read-only;
// - "cells" (table, key id): a json, a vector(3), a bare vector, a bytea.
// Page reads answer with `page` or `cellsPage` (server texts), UPDATEs
// with `updateAffected`, INSERTs with one row or `insertError`; a test may
// answer first through `respondFirst`.

#include "model/DataBrowseModel.h"
#include "WorkspaceFixture.h"

namespace varn::testing {

constexpr quint32 itemsOID = 20;
constexpr quint32 itemsViewOID = 21;
constexpr quint32 cellsOID = 22;
constexpr quint32 vectorOID = 90001;

class BrowseFixture : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        session = shopSession();
        FakeCatalog &catalog = session->catalog;
        ColumnInfo id = sampleColumn(1, "id", 23, "integer", false);
        id.defaultExpression = "nextval('items_id_seq'::regclass)";
        ColumnInfo total = sampleColumn(3, "total", 23, "integer");
        total.isGenerated = true;
        ColumnInfo seq = sampleColumn(5, "seq", 20, "bigint", false);
        seq.isIdentity = true;
        catalog.columns[itemsOID] = {id, sampleColumn(2, "flag", 16, "boolean", false), total,
                                     sampleColumn(4, "note", 25, "text"), seq};
        catalog.constraints[itemsOID] = {primaryKey("items_pkey", {"id", "flag"})};
        catalog.columns[itemsViewOID] = catalog.columns[itemsOID];
        catalog.columns[cellsOID] = {sampleColumn(1, "id", 23, "integer", false), sampleColumn(2, "doc", 114, "json"),
                                     sampleColumn(3, "emb", vectorOID, "vector(3)"),
                                     sampleColumn(4, "anyvec", vectorOID, "vector"),
                                     sampleColumn(5, "raw", 17, "bytea")};
        catalog.constraints[cellsOID] = {primaryKey("cells_pkey", {"id"})};
        PGTypeInfo vector;
        vector.oid = vectorOID;
        vector.name = "vector";
        vector.namespaceName = "public";
        vector.category = u'U';
        vector.typeType = u'b';
        session->setTypeMap(PGTypeMap({vector}));
        session->setResponder([this](const QString &sql, const SQLParameters &parameters) -> QueryResult {
            if (respondFirst) {
                if (std::optional<QueryResult> answer = respondFirst(sql, parameters))
                    return *answer;
            }
            if (sql.startsWith("SELECT \"") && sql.contains("\"public\".\"cells\""))
                return textResult({"id", "doc", "emb", "anyvec", "raw"}, cellsPage, "SELECT", cellsPage.size());
            if (sql.startsWith("SELECT \""))
                return textResult({"id", "flag", "total", "note", "seq"}, page, "SELECT", page.size());
            if (sql.startsWith("UPDATE"))
                return textResult({}, {}, "UPDATE", updateAffected);
            if (sql.startsWith("INSERT")) {
                if (insertError)
                    throw *insertError;
                return textResult({}, {}, "INSERT", 1);
            }
            return QueryResult();
        });
        workspace = makeWorkspace();
        connect(*workspace);
    }

    std::shared_ptr<DataBrowseModel> loadedModel(quint32 oid = itemsOID)
    {
        const QString name = oid == itemsOID ? "items" : oid == cellsOID ? "cells" : "items_view";
        const RelationKind kind = oid == itemsViewOID ? RelationKind::view : RelationKind::table;
        auto data = std::make_shared<DataBrowseModel>(workspace.get(), sampleRelation(oid, "public", name, kind));
        QCoro::waitFor(data->load());
        return data;
    }

    // The statements sent after the given count, page reads shown as "page".
    QStringList statementsSince(qsizetype start) const
    {
        QStringList sent;
        for (const QString &sql : session->statements().mid(start))
            sent.append(sql.startsWith("SELECT \"") ? QString("page") : sql);
        return sent;
    }

    std::shared_ptr<FakeSession> session;
    std::shared_ptr<WorkspaceModel> workspace;
    // The server's text of each cell; "t" where a display shows true.
    QList<QStringList> page = {{"1", "t", "2", "first", "7"}, {"2", "f", "4", "<null>", "8"}};
    QList<QStringList> cellsPage = {
        {"1", "{\"b\": 12345678901234567890, \"a\": 1.10, \"b\": \"\\u00e9\"}", "[1,2,3]", "[0.5,-1]", "\\x0a0b"},
        {"2", "42", "<null>", "<null>", "<null>"},
    };
    qint64 updateAffected = 1;
    // Asked before anything else; none: the answers above.
    std::function<std::optional<QueryResult>(const QString &sql, const SQLParameters &parameters)> respondFirst;
    std::optional<PGServerError> insertError;
};

} // namespace varn::testing
