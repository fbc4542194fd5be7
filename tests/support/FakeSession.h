#pragma once

// A DatabaseSession for model tests: it answers the catalog reader's
// statements from a catalog held in value types, other statements through a
// responder the test sets, records every statement it runs, and follows the
// transaction state the way a server session does. A statement can be held
// until the test releases it, a cancel or a disconnect ends it.

#include "core/Catalog.h"
#include "postgres/DatabaseSession.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace varn::testing {

struct FakeCatalog
{
    QList<DatabaseInfo> databases;
    QList<SchemaInfo> schemas;
    QMap<QString, QList<RelationInfo>> relations; // by schema name
    QMap<quint32, QList<ColumnInfo>> columns;     // by relation oid
    QMap<quint32, QStringList> unorderedColumns; // column names, by relation oid
    QMap<quint32, QList<ConstraintInfo>> constraints;
    QMap<quint32, QList<IndexInfo>> indexes;
    QMap<quint32, QList<TriggerInfo>> triggers;
    QMap<quint32, QList<PolicyInfo>> policies;
    QMap<quint32, QString> viewDefinitions;     // no entry: no row
    QMap<QString, SequenceDetail> sequences;    // by "schema.name"; no entry: no row
};

class FakeSession : public DatabaseSession
{
public:
    struct Call
    {
        QString sql;
        SQLParameters parameters;
        qint64 rowLimit = 0;
        qint64 batchRows = 0; // above 0 for a streamed statement
    };
    // Answers a statement that is not a catalog read; may throw.
    using Responder = std::function<QueryResult(const QString &sql, const SQLParameters &parameters)>;

    FakeSession();

    // Set-up; call before the session is in use.
    FakeCatalog catalog;
    void setResponder(Responder responder);
    void setServerVersion(const QString &version);
    void setCapabilities(const std::optional<ServerCapabilities> &capabilities);
    void setTypeMap(const PGTypeMap &typeMap);
    // The error every connect() throws from now on; null to connect again.
    void setConnectError(std::exception_ptr error);
    // The catalog read of this kind ("databases", "schemas", "relations",
    // "columns", "unorderedColumns", "constraints", "indexes", "triggers", "policies",
    // "sequence", "viewDefinition") throws this error from now on.
    void failCatalog(const QString &kind, std::exception_ptr error);
    // Statements containing this text wait until release(), a cancel or a
    // disconnect.
    void holdStatementsContaining(const QString &text);
    void release();
    // The server ends the connection, as after pg_terminate_backend.
    void loseConnection();

    // What happened.
    QList<Call> calls() const;
    QStringList statements() const;
    // The catalog reads in order, e.g. "columns:42" or "relations:public".
    QStringList catalogLog() const;
    int connectCount() const;
    int disconnectCount() const;
    int cancelCount() const;
    int heldCount() const; // statements waiting right now
    int holdsEntered() const; // statements that waited, ever

    ConnectionStatus status() const override;
    TransactionState transactionState() const override;
    PGTypeMap typeMap() const override;
    std::optional<ServerCapabilities> capabilities() const override;
    void connect() override;
    void disconnect() override;
    using DatabaseSession::execute;
    QueryResult execute(const QString &sql, const SQLParameters &parameters, qint64 rowLimit) override;
    // Answers like execute() and hands the rows over in batches.
    QueryResult executeStreamed(const QString &sql, const SQLParameters &parameters, qint64 batchRows,
                                const RowBatchSink &sink) override;
    void cancelCurrentQuery() override;
    void noteOwnTransactionLost() override;

private:
    QueryResult answer(const QString &sql, const SQLParameters &parameters, qint64 rowLimit, qint64 batchRows);
    std::optional<QueryResult> answerCatalog(const QString &sql, const SQLParameters &parameters);
    void noteOutcome(const QString &sql, bool failed);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Responder m_responder;
    QString m_serverVersion = QStringLiteral("PostgreSQL 15.4");
    std::optional<ServerCapabilities> m_capabilities;
    PGTypeMap m_typeMap;
    std::exception_ptr m_connectError;
    QMap<QString, std::exception_ptr> m_catalogErrors;
    QString m_holdText;
    quint64 m_releases = 0;
    quint64 m_cancels = 0;
    quint64 m_disconnects = 0;
    int m_held = 0;
    int m_holdsEntered = 0;
    int m_connectCount = 0;
    ConnectionStatus m_status = ConnectionStatus::disconnected();
    TransactionState m_transactionState = TransactionState::idle;
    QList<Call> m_calls;
    QStringList m_catalogLog;
};

// A result of text cells, as a page query or a statement returns it.
QueryResult textResult(const QStringList &columns, const QList<QStringList> &rows, const QString &command,
                       std::optional<qint64> affectedRows = std::nullopt, double duration = 0.001);

} // namespace varn::testing
