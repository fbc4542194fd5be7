#include "PostgresSession.h"

#include "core/NumberText.h"
#include "core/Utf8Text.h"
#include "postgres/CertificateFiles.h"
#include "postgres/LocalSettings.h"
#include "postgres/PGColumnWriter.h"
#include "postgres/PGConnection.h"
#include "postgres/PGCopyText.h"
#include "postgres/PGValueDecoder.h"
#include "postgres/TransactionBatch.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>
#include <openssl/x509.h>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace varn {

namespace {

// A path that cannot exist (/dev/null is no folder). libpq reads its
// default certificate, key, CRL and password files from the home folder
// whenever the option is unset; pointing the options here turns that off.
constexpr const char *noFile = "/dev/null/varn-none";

std::atomic<qint64> g_connectionCounter{0};

// Every connect request of the process, sessions and cancels alike, takes
// the next id; it tags the connection's log lines.
qint64 nextConnectionID()
{
    return g_connectionCounter.fetch_add(1) + 1;
}

// Connects and statements still waiting on the network when the
// application quits give up at once instead of holding the exit.
void hookApplicationQuit()
{
    static std::mutex mutex;
    static QCoreApplication *hooked = nullptr;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    std::lock_guard lock(mutex);
    if (hooked == application)
        return;
    hooked = application;
    QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                     [] { interruptAllConnections(); }, Qt::DirectConnection);
}

// The libpq options that fall back on an environment variable when left
// unset, with their built-in defaults. Setting all of them explicitly keeps
// PG* variables from changing a connection.
const QList<std::pair<QByteArray, QByteArray>> &environmentBackedOptions()
{
    static const QList<std::pair<QByteArray, QByteArray>> options = [] {
        QList<std::pair<QByteArray, QByteArray>> list;
        PQconninfoOption *defaults = PQconndefaults();
        for (PQconninfoOption *option = defaults; option && option->keyword; ++option) {
            // An explicit service name that is not defined fails the
            // connect; an unset one only fills options we set anyway.
            if (!option->envvar || qstrcmp(option->keyword, "service") == 0)
                continue;
            list.append({QByteArray(option->keyword), QByteArray(option->compiled ? option->compiled : "")});
        }
        PQconninfoFree(defaults);
        return list;
    }();
    return options;
}

// key='value' with backslashes and quotes escaped, libpq's conninfo form.
void appendConninfo(QByteArray &text, const QByteArray &key, const QByteArray &value)
{
    if (!text.isEmpty())
        text += ' ';
    text += key;
    text += "='";
    for (char c : value) {
        if (c == '\\' || c == '\'')
            text += '\\';
        text += c;
    }
    text += '\'';
}

// The system's trust roots as one file, for the verifying modes without a
// root file of their own (libpq 15 would look for ~/.postgresql/root.crt).
QByteArray systemTrustFile()
{
    return QByteArray(X509_get_default_cert_file());
}

// What the server said, as the program reports it.
PGServerError serverError(const PGErrorFields &fields)
{
    std::optional<qint64> position;
    if (fields.position)
        position = parseInt64Strict(*fields.position);
    return PGServerError(fields.severity.value_or(fields.severityNonLocalized.value_or(QStringLiteral("ERROR"))),
                         fields.sqlState.value_or(QStringLiteral("XX000")),
                         fields.message.value_or(QStringLiteral("Unknown server error")), fields.detail, fields.hint,
                         position);
}

std::optional<TransactionState> serverTransactionState(PGTransactionStatusType status)
{
    switch (status) {
    case PQTRANS_IDLE: return TransactionState::idle;
    case PQTRANS_INTRANS: return TransactionState::inTransaction;
    case PQTRANS_INERROR: return TransactionState::failed;
    default: return std::nullopt; // a statement still active, or the connection is gone
    }
}

// The server's message may be translated; the routine that raised the
// error is not: the type lookup itself, or the send function of an array,
// record or range whose element type has no binary output.
bool isMissingBinaryOutput(const PGClientError &error)
{
    const auto &fields = error.fields();
    if (!fields || fields->sqlState != QLatin1String("42883"))
        return false;
    if (fields->routine)
        return *fields->routine == QLatin1String("getTypeBinaryOutputInfo")
            || fields->routine->endsWith(QLatin1String("_send"));
    return fields->message
        && fields->message->startsWith(QLatin1String("no binary output function available for type"));
}

// The rows of one statement, up to the row limit, written cell by cell from
// libpq's buffers into column pages as they arrive. Rows past the limit are
// received and dropped. What a cell becomes is decided once per column.
class RowCollector
{
public:
    RowCollector(qint64 limit, const PGTypeMap &typeMap)
        : m_limit(limit), m_decoder(std::make_shared<const PGValueDecoder>(typeMap))
    {
    }

    void append(const PGresult *result)
    {
        const int rows = PQntuples(result);
        if (rows == 0 && !m_pages)
            takeColumns(result); // a result without rows keeps its columns
        for (int row = 0; row < rows; ++row) {
            if (m_rowCount >= m_limit)
                return; // past the limit: received and dropped, never decoded
            if (m_rowCount == 0)
                takeColumns(result);
            if (PQnfields(result) != int(m_writers.size()))
                continue;
            appendRow(result, row);
        }
    }

    void clear()
    {
        m_rowCount = 0;
        m_pages.reset();
        m_firstPages.reset();
        m_writers.clear();
    }

    // Rows given by appendText() have text columns of these names.
    void takeTextColumns(const QStringList &names)
    {
        const quint32 text = quint32(toNumber(PGTypeOID::text));
        m_types.assign(size_t(names.size()), text);
        m_names = names;
        m_writers.clear();
        m_writers.reserve(names.size());
        m_textLayouts.clear();
        for (qsizetype column = 0; column < names.size(); ++column) {
            // Stored as a streamed read stores text: its binary form is its bytes.
            m_writers.emplace_back(m_decoder, text, PGCellFormat::Binary);
            m_textLayouts.push_back(m_writers.back().layout());
        }
    }

    // One row of text cells (a null view is NULL), one for each column.
    void appendText(const PGCopyTextRow &row)
    {
        if (m_rowCount == 0)
            m_pages = std::make_shared<ResultPages>(m_textLayouts);
        m_pages->beginRow();
        for (int column = 0; column < int(m_writers.size()); ++column) {
            const QByteArrayView cell = row.field(column);
            m_writers[size_t(column)].write(*m_pages, column, cell.data(), cell.size());
        }
        ++m_rowCount;
    }

    qint64 rowCount() const { return m_rowCount; }

    // Writes the first `count` rows a second time, into pages of their own
    // that takeFirstRows() hands over once they are all there.
    void copyFirstRows(qint64 count) { m_firstCount = count; }
    bool hasFirstRows() const { return m_firstPages && m_firstCount > 0 && m_firstPages->rowCount() == m_firstCount; }
    void takeFirstRows(QueryResult &rows)
    {
        rows.columns = resultColumns();
        rows.setPages(std::move(m_firstPages));
        m_firstCount = 0;
    }

    // Hands the rows collected so far to `batch` and starts a new batch;
    // the next row sets up the columns again.
    void takeBatch(QueryResult &batch)
    {
        snapshot(batch);
        m_rowCount = 0;
    }

    void snapshot(QueryResult &result)
    {
        if (!m_pages)
            return;
        result.columns = resultColumns();
        result.setPages(std::move(m_pages));
    }

private:
    QList<ResultColumn> resultColumns() const
    {
        const PGTypeMap &typeMap = m_decoder->typeMap();
        QList<ResultColumn> columns;
        columns.reserve(qsizetype(m_types.size()));
        for (size_t column = 0; column < m_types.size(); ++column) {
            const quint32 oid = m_types[column];
            columns.append(ResultColumn{m_names[column], oid, typeMap.name(oid), typeMap.kind(oid)});
        }
        return columns;
    }

    void takeColumns(const PGresult *result)
    {
        const int columns = PQnfields(result);
        m_types.resize(columns);
        m_names.clear();
        m_writers.clear();
        m_writers.reserve(columns);
        std::vector<ResultPages::Column> layouts;
        layouts.reserve(columns);
        for (int column = 0; column < columns; ++column) {
            m_types[column] = PQftype(result, column);
            m_names.append(utf8Text(PQfname(result, column)));
            const PGCellFormat format = PQfformat(result, column) == 1 ? PGCellFormat::Binary : PGCellFormat::Text;
            m_writers.emplace_back(m_decoder, m_types[column], format);
            layouts.push_back(m_writers.back().layout());
        }
        if (m_firstCount > 0)
            m_firstPages = std::make_shared<ResultPages>(layouts);
        m_pages = std::make_shared<ResultPages>(std::move(layouts));
    }

    void appendRow(const PGresult *result, int row)
    {
        writeRow(*m_pages, result, row);
        if (m_firstPages && m_rowCount < m_firstCount)
            writeRow(*m_firstPages, result, row);
        ++m_rowCount;
    }

    void writeRow(ResultPages &pages, const PGresult *result, int row) const
    {
        pages.beginRow();
        const int columns = int(m_writers.size());
        for (int column = 0; column < columns; ++column) {
            const char *bytes = PQgetisnull(result, row, column) ? nullptr : PQgetvalue(result, row, column);
            m_writers[column].write(pages, column, bytes, PQgetlength(result, row, column));
        }
    }

    qint64 m_limit;
    qint64 m_rowCount = 0;
    std::shared_ptr<const PGValueDecoder> m_decoder;
    std::vector<quint32> m_types;
    QStringList m_names;
    std::vector<PGColumnWriter> m_writers;
    std::vector<ResultPages::Column> m_textLayouts;
    std::shared_ptr<ResultPages> m_pages;
    qint64 m_firstCount = 0;
    std::shared_ptr<ResultPages> m_firstPages;
};

// Hands the rows a collector gathers to the caller's sink, a batch at a
// time. A sink that throws stops the statement: `cancel` asks the server to
// end it, and the rows still arriving are dropped.
class BatchDelivery
{
public:
    BatchDelivery(RowCollector &collector, qint64 batchRows, const DatabaseSession::RowBatchSink &sink,
                  std::function<void()> cancel)
        : m_collector(collector), m_size(std::max<qint64>(1, batchRows)), m_sink(sink), m_cancel(std::move(cancel))
    {
    }

    bool stopped() const { return bool(m_sinkFailure); }
    bool handedOver() const { return m_handedOver; }
    const std::exception_ptr &sinkFailure() const { return m_sinkFailure; }

    // After rows were collected: a full batch goes to the sink.
    void rowsAdded()
    {
        if (m_collector.rowCount() >= m_size)
            deliver();
    }

    // At the statement's end: the last rows unless it failed, and the
    // columns of the result.
    QList<ResultColumn> finish(bool failed)
    {
        if (!failed && !m_sinkFailure && m_collector.rowCount() > 0) {
            deliver();
        } else if (!m_handedOver) {
            QueryResult empty;
            m_collector.snapshot(empty);
            m_columns = empty.columns;
        }
        return m_columns;
    }

private:
    void deliver()
    {
        QueryResult batch;
        m_collector.takeBatch(batch);
        m_columns = batch.columns;
        m_handedOver = true;
        try {
            m_sink(batch);
        } catch (...) {
            m_sinkFailure = std::current_exception();
            // Stop the server instead of reading the rest of a large result;
            // without the cancel the rows are still read and dropped.
            try {
                m_cancel();
            } catch (...) {
            }
        }
    }

    RowCollector &m_collector;
    const qint64 m_size;
    const DatabaseSession::RowBatchSink &m_sink;
    const std::function<void()> m_cancel;
    QList<ResultColumn> m_columns;
    bool m_handedOver = false;
    std::exception_ptr m_sinkFailure;
};

// Statement parameters as libpq takes them: text, or NULL with the type
// left to the server.
QList<PGParameter> toWire(const SQLParameters &parameters)
{
    QList<PGParameter> wire;
    wire.reserve(parameters.size());
    for (const auto &parameter : parameters) {
        if (parameter)
            wire.append(PGParameter{quint32(toNumber(PGTypeOID::text)), parameter->toUtf8()});
        else
            wire.append(PGParameter{0, std::nullopt});
    }
    return wire;
}

// libpq sends the text as a C string: it would run only the part before
// the NUL. Refused before sending, in the form of the server's own refusal
// of that character, so that it reads as a problem of the statement and
// not of the connection.
PGClientError nulInText()
{
    PGErrorFields fields;
    fields.severity = QStringLiteral("ERROR");
    fields.sqlState = QStringLiteral("22021"); // character_not_in_repertoire
    fields.message = QStringLiteral("The SQL text contains a NUL character (U+0000), which cannot be sent to the server.");
    return PGClientError(PGClientError::Code::clientError, *fields.message, std::move(fields));
}

// The cells of an internal statement, read as text (NULL is none).
using TextRows = QList<QList<std::optional<QString>>>;

TextRows collectText(PGConnection &connection, const char *sql, int wakeFD)
{
    TextRows rows;
    const PGRunOutcome outcome = connection.run(QByteArray(sql), {}, false, [&rows](const PGresult *result) {
        const int columns = PQnfields(result);
        for (int row = 0; row < PQntuples(result); ++row) {
            QList<std::optional<QString>> cells;
            cells.reserve(columns);
            for (int column = 0; column < columns; ++column) {
                if (PQgetisnull(result, row, column))
                    cells.append(std::nullopt);
                else
                    cells.append(utf8Text(QByteArrayView(PQgetvalue(result, row, column),
                                                            PQgetlength(result, row, column))));
            }
            rows.append(std::move(cells));
        }
    }, wakeFD);
    if (outcome.error)
        throw *outcome.error;
    return rows;
}

std::optional<qint64> readInt(const QList<std::optional<QString>> &row, int index)
{
    if (index >= row.size() || !row[index])
        return std::nullopt;
    return parseInt64Strict(*row[index]);
}

std::optional<QString> readText(const QList<std::optional<QString>> &row, int index)
{
    if (index >= row.size())
        return std::nullopt;
    return row[index];
}

} // namespace

PostgresSession::PostgresSession(ConnectionConfig config, std::optional<QString> password,
                                 std::optional<SessionEndpoint> overrideEndpoint)
    : m_config(std::move(config)),
      m_password(std::move(password)),
      m_overrideEndpoint(std::move(overrideEndpoint)),
      m_wake(std::make_unique<WakePipe>())
{
    hookApplicationQuit();
}

PostgresSession::~PostgresSession()
{
    disconnect();
}

ConnectionStatus PostgresSession::status() const
{
    std::lock_guard lock(m_stateMutex);
    return m_status;
}

TransactionState PostgresSession::transactionState() const
{
    std::lock_guard lock(m_stateMutex);
    return m_transactionState;
}

PGTypeMap PostgresSession::typeMap() const
{
    std::lock_guard lock(m_stateMutex);
    return m_typeMap;
}

std::optional<ServerCapabilities> PostgresSession::capabilities() const
{
    std::lock_guard lock(m_stateMutex);
    return m_capabilities;
}

std::optional<qint64> PostgresSession::backendPID() const
{
    std::lock_guard lock(m_stateMutex);
    return m_backendPID;
}

void PostgresSession::readCertificateFiles() const
{
    const auto check = [](const QString &what, const QString &path, const std::optional<QString> &problem) {
        if (problem)
            throw SessionError::invalidCertificate(QStringLiteral("Cannot read %1 %2: %3.").arg(what, path, *problem));
    };
    if (!m_config.rootCertificatePath.isEmpty())
        check(QStringLiteral("root certificate"), m_config.rootCertificatePath,
              certificateFileProblem(m_config.rootCertificatePath));
    if (!m_config.clientCertificatePath.isEmpty()) {
        check(QStringLiteral("client certificate"), m_config.clientCertificatePath,
              certificateFileProblem(m_config.clientCertificatePath));
        // Without a key path the key is looked for beside the certificate.
        if (m_config.clientKeyPath.isEmpty())
            check(QStringLiteral("the client key from the certificate file"), m_config.clientCertificatePath,
                  privateKeyFileProblem(m_config.clientCertificatePath));
        else
            check(QStringLiteral("client key"), m_config.clientKeyPath, privateKeyFileProblem(m_config.clientKeyPath));
    }
}

void PostgresSession::appendTLSOptions(ConnectionOptions &options) const
{
    const SSLMode mode = m_config.sslMode;
    QByteArray sslmode;
    switch (mode) {
    case SSLMode::disable: sslmode = "disable"; break;
    // "allow" tries TLS first, as "prefer" does; libpq's allow starts plain.
    case SSLMode::allow:
    case SSLMode::prefer: sslmode = "prefer"; break;
    case SSLMode::require: sslmode = "require"; break;
    case SSLMode::verifyCA: sslmode = "verify-ca"; break;
    case SSLMode::verifyFull: sslmode = "verify-full"; break;
    }
    options.emplace_back("sslmode", sslmode);
    options.emplace_back("sslcrl", noFile);
    options.emplace_back("sslcrldir", "");

    if (mode == SSLMode::disable) {
        options.emplace_back("sslrootcert", noFile);
        options.emplace_back("sslcert", noFile);
        options.emplace_back("sslkey", noFile);
        return;
    }

    readCertificateFiles();

    // libpq verifies the chain in every mode once it has a root file, so
    // the file goes to libpq only in the modes that verify.
    const bool verifies = mode == SSLMode::verifyCA || mode == SSLMode::verifyFull;
    if (!verifies)
        options.emplace_back("sslrootcert", noFile);
    else if (m_config.rootCertificatePath.isEmpty())
        options.emplace_back("sslrootcert", systemTrustFile());
    else
        options.emplace_back("sslrootcert", QFile::encodeName(m_config.rootCertificatePath));

    if (m_config.clientCertificatePath.isEmpty()) {
        options.emplace_back("sslcert", noFile);
        options.emplace_back("sslkey", noFile);
    } else {
        const QString keyPath = m_config.clientKeyPath.isEmpty() ? m_config.clientCertificatePath
                                                                 : m_config.clientKeyPath;
        options.emplace_back("sslcert", QFile::encodeName(m_config.clientCertificatePath));
        options.emplace_back("sslkey", QFile::encodeName(keyPath));
    }
}

QByteArray PostgresSession::makeConfiguration() const
{
    ConnectionOptions options;
    // Through a tunnel, libpq connects to hostaddr and still uses host for
    // the certificate check and the TLS server name.
    options.emplace_back("host", m_config.host.toUtf8());
    if (m_overrideEndpoint) {
        options.emplace_back("hostaddr", m_overrideEndpoint->host.toUtf8());
        options.emplace_back("port", QByteArray::number(m_overrideEndpoint->port));
    } else {
        options.emplace_back("hostaddr", "");
        options.emplace_back("port", QByteArray::number(m_config.port));
    }
    options.emplace_back("user", m_config.username.toUtf8());
    options.emplace_back("password", m_password ? m_password->toUtf8() : QByteArray());
    options.emplace_back("passfile", noFile);
    options.emplace_back("dbname", m_config.database.toUtf8());
    options.emplace_back("application_name", m_config.applicationName.isEmpty() ? QByteArray("Varn")
                                                                             : m_config.applicationName.toUtf8());
    // Only startup parameters that poolers pass on: PgBouncer refuses any
    // other (such as "options") and the connect fails.
    options.emplace_back("client_encoding", "UTF8");
    // A Kerberos ticket would otherwise replace TLS without a word.
    options.emplace_back("gssencmode", "disable");
    options.emplace_back("sslsni", "1");
    options.emplace_back("connect_timeout", ""); // our own deadline covers the whole connect
    appendTLSOptions(options);

    for (const auto &fallback : environmentBackedOptions()) {
        const QByteArray &key = fallback.first;
        const bool set = std::any_of(options.cbegin(), options.cend(),
                                     [&key](const auto &option) { return option.first == key; });
        if (!set)
            options.emplace_back(key, fallback.second);
    }

    QByteArray conninfo;
    for (const auto &[key, value] : options) {
        // libpq takes C strings: a NUL would cut the value short unseen.
        if (value.contains('\0'))
            throw PGClientError(PGClientError::Code::invalidConfiguration,
                                QStringLiteral("the connection setting \"%1\" contains a NUL character")
                                    .arg(QString::fromLatin1(key)));
        appendConninfo(conninfo, key, value);
    }
    return conninfo;
}

std::chrono::steady_clock::time_point PostgresSession::connectDeadline(qint64 seconds,
                                                                      std::chrono::steady_clock::time_point now)
{
    // Beyond a century either way the time-out is as good as none, or as
    // short as can be; clamped there, the arithmetic cannot overflow.
    constexpr qint64 century = 3'153'600'000LL;
    if (seconds > century)
        return std::chrono::steady_clock::time_point::max();
    return now + std::chrono::seconds(std::max(seconds, -century));
}

void PostgresSession::dropConnection()
{
    {
        std::lock_guard lock(m_stateMutex);
        m_socket = -1;
        m_connectionID = 0;
    }
    m_connection.reset();
    // A later cancel must not reach another session that got the same
    // backend process id.
    std::lock_guard lock(m_stateMutex);
    m_backendPID.reset();
    m_cancelHandle.reset();
}

qint64 PostgresSession::idleConnection() const
{
    std::lock_guard lock(m_stateMutex);
    return m_status.isConnected() ? m_connectionID : 0;
}

int PostgresSession::duplicateSocket(qint64 connection) const
{
    // Under the lock the socket is still open: dropConnection() lets go of
    // the number before it closes it.
    std::lock_guard lock(m_stateMutex);
    if (!m_status.isConnected() || connection == 0 || connection != m_connectionID || m_socket < 0)
        return -1;
    return ::fcntl(m_socket, F_DUPFD_CLOEXEC, 0);
}

void PostgresSession::checkIdleConnection()
{
    std::unique_lock run(m_runMutex, std::try_to_lock);
    if (!run.owns_lock() || !m_connection)
        return;
    if (m_connection->consumeIdleInput())
        return;
    dropConnection();
    noteConnectionLost(QString());
}

void PostgresSession::noteConnectionLost(const QString &sql)
{
    std::lock_guard lock(m_stateMutex);
    // The server rolls back what a connection it ends left open; only a
    // COMMIT (or PREPARE TRANSACTION) cut off on its way may have kept it.
    const QString word = firstKeyword(sql);
    const bool maybeKept = word == QLatin1String("COMMIT") || word == QLatin1String("END")
        || word == QLatin1String("PREPARE");
    const bool rolledBack = m_transactionState != TransactionState::idle && !maybeKept;
    m_status = ConnectionStatus::lost(rolledBack ? lostTransactionReason() : lostConnectionReason());
    // Whatever it was, no transaction is open any more.
    m_transactionState = TransactionState::idle;
}

QString PostgresSession::lostConnectionReason()
{
    return QStringLiteral("Server closed the connection");
}

QString PostgresSession::lostTransactionReason()
{
    return QStringLiteral("Server closed the connection and rolled back the open transaction");
}

void PostgresSession::noteOwnTransactionLost()
{
    std::lock_guard run(m_runMutex);
    if (m_connection)
        return;
    std::lock_guard lock(m_stateMutex);
    m_transactionState = TransactionState::idle;
    // The transaction that went with the connection held none of the
    // user's work, so the loss names no rollback.
    if (m_status == ConnectionStatus::lost(lostTransactionReason()))
        m_status = ConnectionStatus::lost(lostConnectionReason());
}

void PostgresSession::connect()
{
    hookApplicationQuit();
    std::lock_guard run(m_runMutex);
    {
        std::lock_guard lock(m_stateMutex);
        m_status = ConnectionStatus::connecting();
        m_connectCancelled = false;
    }
    dropConnection();
    try {
        const QByteArray conninfo = makeConfiguration();
        using namespace std::chrono;
        const auto deadline = connectDeadline(m_config.connectTimeoutSeconds, PGConnection::Clock::now());
        m_connection = PGConnection::open(conninfo, nextConnectionID(), deadline, m_wake->readFD());
        {
            std::lock_guard lock(m_stateMutex);
            m_cancelHandle = m_connection->cancelHandle();
            m_socket = m_connection->socket();
            m_connectionID = m_connection->connectionID();
        }
        loadServerInformation();
        std::lock_guard lock(m_stateMutex);
        if (m_connectCancelled) // asked for just before the connect was done
            throw SessionError::connectFailed(QString());
    } catch (...) {
        dropConnection();
        bool cancelled = false;
        {
            std::lock_guard lock(m_stateMutex);
            m_status = ConnectionStatus::disconnected();
            cancelled = std::exchange(m_connectCancelled, false);
        }
        if (cancelled) {
            if (m_disconnectsWaiting.load() == 0)
                m_wake->clear();
            throw SessionError::connectFailed(QStringLiteral("Connecting was cancelled."));
        }
        std::rethrow_exception(normalize(std::current_exception()));
    }
}

void PostgresSession::loadServerInformation()
{
    PGConnection &connection = *m_connection;
    const int wake = m_wake->readFD();

    const TextRows probe = collectText(
        connection, "SELECT pg_backend_pid()::int8, current_setting('server_version_num')::int8, version()", wake);
    if (probe.isEmpty()) {
        std::lock_guard lock(m_stateMutex);
        m_transactionState = TransactionState::idle;
        return;
    }
    const auto &first = probe.first();
    const std::optional<qint64> pid = readInt(first, 0);
    {
        std::lock_guard lock(m_stateMutex);
        m_backendPID = pid;
    }
    const qint64 versionNumber = readInt(first, 1).value_or(0);
    const QString versionText = readText(first, 2).value_or(QStringLiteral("PostgreSQL"));

    // Floats in their exact text where the server, database or role rounds
    // them (a rounded float written back would be another number). Left
    // alone otherwise: through a pooler that shares server connections, a
    // session setting outlives this client.
    collectText(connection,
                "SELECT set_config('extra_float_digits', '3', false) "
                "WHERE current_setting('extra_float_digits')::int < 1",
                wake);

    const TextRows typeRows = collectText(connection,
                                          "SELECT t.oid::int8, t.typname, n.nspname, t.typcategory, t.typelem::int8,\n"
                                          "       t.typbasetype::int8, t.typtype, COALESCE(r.rngsubtype, 0)::int8\n"
                                          "FROM pg_type t\n"
                                          "JOIN pg_namespace n ON n.oid = t.typnamespace\n"
                                          "LEFT JOIN pg_range r ON r.rngtypid = t.oid OR r.rngmultitypid = t.oid",
                                          wake);
    QList<PGTypeInfo> types;
    types.reserve(typeRows.size());
    for (const auto &row : typeRows) {
        const auto oid = readInt(row, 0);
        const auto name = readText(row, 1);
        const auto schema = readText(row, 2);
        const auto category = readText(row, 3);
        const auto element = readInt(row, 4);
        const auto base = readInt(row, 5);
        const auto typeType = readText(row, 6);
        const auto rangeSubtype = readInt(row, 7);
        if (!oid || !name || !schema || !category || !element || !base || !typeType || !rangeSubtype)
            continue;
        PGTypeInfo info;
        info.oid = quint32(*oid);
        info.name = *name;
        info.namespaceName = *schema;
        info.category = category->isEmpty() ? QLatin1Char('X') : category->at(0);
        info.elementOID = quint32(*element);
        info.baseOID = quint32(*base);
        info.typeType = typeType->isEmpty() ? QLatin1Char('b') : typeType->at(0);
        info.rangeSubtypeOID = quint32(*rangeSubtype);
        types.append(std::move(info));
    }
    {
        PGTypeMap map(types);
        std::lock_guard lock(m_stateMutex);
        m_typeMap = std::move(map);
    }

    const TextRows extensionRows = collectText(connection,
                                               "SELECT e.extname, e.extversion, n.nspname, obj_description(e.oid, 'pg_extension')\n"
                                               "FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace\n"
                                               "ORDER BY e.extname",
                                               wake);
    QList<ExtensionInfo> extensions;
    for (const auto &row : extensionRows) {
        const auto name = readText(row, 0);
        const auto version = readText(row, 1);
        const auto schema = readText(row, 2);
        if (!name || !version || !schema)
            continue;
        extensions.append(ExtensionInfo{*name, *version, *schema, readText(row, 3)});
    }

    ServerCapabilities capabilities;
    capabilities.versionNumber = versionNumber;
    capabilities.versionString = versionText;
    capabilities.extensions = std::move(extensions);

    std::lock_guard lock(m_stateMutex);
    m_capabilities = std::move(capabilities);
    m_status = ConnectionStatus::connected(shortVersion(versionText, versionNumber));
    m_transactionState = TransactionState::idle;
}

void PostgresSession::disconnect()
{
    ++m_disconnectsWaiting;
    std::unique_lock run(m_runMutex, std::defer_lock);
    if (!run.try_lock()) {
        // A statement that is only cut off may still commit on the server
        // while its caller hears it failed: ask the server to cancel it and
        // give it a moment to end. A connect (no handle yet) or a statement
        // that does not end in time is woken, so the lock comes free.
        std::shared_ptr<pg_cancel> handle;
        {
            std::lock_guard lock(m_stateMutex);
            handle = m_cancelHandle;
        }
        using namespace std::chrono_literals;
        if (handle)
            requestCancel(handle);
        if (!handle || !run.try_lock_for(2s)) {
            m_wake->wake();
            run.lock();
        }
    }
    dropConnection();
    {
        std::lock_guard lock(m_stateMutex);
        m_status = ConnectionStatus::disconnected();
        m_transactionState = TransactionState::idle;
        m_backendPID.reset();
    }
    --m_disconnectsWaiting;
    m_wake->clear();
    if (m_disconnectsWaiting.load() > 0)
        m_wake->wake();
}

PGRunOutcome PostgresSession::runStatement(const QString &sql, const SQLParameters &parameters,
                                           const std::function<void(const PGresult *)> &sink,
                                           const std::function<bool()> &restart, const LocalSettingsUnit *unit)
{
    PGRunOutcome outcome;
    if (sql.contains(QChar(u'\0'))) {
        outcome.error = nulInText();
        return outcome;
    }
    const QList<PGParameter> wireParameters = toWire(parameters);
    const int wake = m_wake->readFD();
    const QByteArray text = sql.toUtf8();
    const PGTransactionStatusType before = m_connection->transactionStatus();
    QList<QByteArray> opening;
    QList<QByteArray> closing;
    if (unit) {
        for (const QString &statement : unit->opening)
            opening.append(statement.toUtf8());
        for (const QString &statement : unit->closing)
            closing.append(statement.toUtf8());
    }
    const auto runOnce = [&](bool binary) {
        if (!unit)
            return m_connection->run(text, wireParameters, binary, sink, wake);
        PGRunOutcome enclosed = m_connection->runEnclosed(opening, text, wireParameters, binary, sink, closing, wake);
        // A cancel meant for the read may land on the closing statements
        // instead; the unit is closed all the same.
        if (!enclosed.interrupted && !m_connection->isBroken() && m_connection->transactionStatus() != before) {
            for (const QByteArray &statement : closing)
                m_connection->run(statement, {}, false, [](const PGresult *) {}, wake);
        }
        return enclosed;
    };
    outcome = runOnce(true);
    // A type without a binary output function fails the whole statement
    // in binary; where its failure ended nothing of the user's (outside a
    // transaction, or in a unit rolled back) it can simply run again in text.
    if (outcome.error && !outcome.interrupted && (unit || before == PQTRANS_IDLE)
        && isMissingBinaryOutput(*outcome.error) && !m_connection->isBroken()
        && m_connection->transactionStatus() == before && restart()) {
        outcome = runOnce(false);
    }
    return outcome;
}

QueryResult PostgresSession::execute(const QString &sql, const SQLParameters &parameters, qint64 rowLimit)
{
    return executeCollected(sql, parameters, rowLimit, 0, {});
}

QueryResult PostgresSession::executeWithFirstRows(const QString &sql, const SQLParameters &parameters, qint64 count,
                                                  const FirstRows &firstRows)
{
    return executeCollected(sql, parameters, noRowLimit, std::max<qint64>(1, count), firstRows);
}

QueryResult PostgresSession::executeCollected(const QString &sql, const SQLParameters &parameters, qint64 rowLimit,
                                              qint64 firstCount, const FirstRows &firstRows,
                                              const LocalSettingsUnit *unit)
{
    std::lock_guard run(m_runMutex);
    if (!m_connection)
        throw SessionError::notConnected();

    const auto start = std::chrono::steady_clock::now();
    RowCollector collector(rowLimit, typeMap());
    collector.copyFirstRows(firstCount);
    bool handedOver = false;
    const PGRunOutcome outcome = runStatement(
        sql, parameters,
        [&](const PGresult *result) {
            collector.append(result);
            if (!handedOver && collector.hasFirstRows()) {
                QueryResult rows;
                collector.takeFirstRows(rows);
                handedOver = true;
                firstRows(rows);
            }
        },
        [&] {
            // Rows already handed over cannot be taken back.
            if (handedOver)
                return false;
            collector.clear();
            return true;
        },
        unit);
    if (outcome.error)
        fail(sql, outcome);

    QueryResult result;
    collector.snapshot(result);
    finishSucceeded(sql, outcome, start, result);
    return result;
}

QueryResult PostgresSession::executeStreamed(const QString &sql, const SQLParameters &parameters, qint64 batchRows,
                                             const RowBatchSink &sink)
{
    std::lock_guard run(m_runMutex);
    if (!m_connection)
        throw SessionError::notConnected();

    const auto start = std::chrono::steady_clock::now();
    RowCollector collector(noRowLimit, typeMap());
    BatchDelivery delivery(collector, batchRows, sink, [this] { cancelCurrentQuery(); });
    const PGRunOutcome outcome = runStatement(
        sql, parameters,
        [&](const PGresult *result) {
            if (delivery.stopped())
                return;
            collector.append(result);
            delivery.rowsAdded();
        },
        [&] {
            // Rows already handed over cannot be taken back.
            if (delivery.handedOver())
                return false;
            collector.clear();
            return true;
        });

    QueryResult result;
    result.columns = delivery.finish(outcome.error.has_value());
    finishWithCallerFailure(sql, outcome, start, delivery.sinkFailure(), result);
    return result;
}

QueryResult PostgresSession::copyOut(const QString &sql, const QStringList &columnNames, qint64 batchRows,
                                     const RowBatchSink &sink)
{
    std::lock_guard run(m_runMutex);
    if (!m_connection)
        throw SessionError::notConnected();

    const auto start = std::chrono::steady_clock::now();
    RowCollector collector(noRowLimit, typeMap());
    collector.takeTextColumns(columnNames);
    // The statement is cancelled by runCopyOut once a batch's sink throws.
    BatchDelivery delivery(collector, batchRows, sink, [] {});
    std::exception_ptr stop;
    const PGRunOutcome outcome = runCopyOut(
        sql, columnNames.size(),
        [&](const PGCopyTextRow &row) {
            collector.appendText(row);
            delivery.rowsAdded();
            if (delivery.stopped())
                std::rethrow_exception(delivery.sinkFailure());
        },
        stop);

    QueryResult result;
    result.columns = delivery.finish(outcome.error.has_value() || stop);
    finishWithCallerFailure(sql, outcome, start, stop ? stop : delivery.sinkFailure(), result);
    return result;
}

QueryResult PostgresSession::copyOutRows(const QString &sql, qsizetype fieldCount, const CopyRowSink &row)
{
    std::lock_guard run(m_runMutex);
    if (!m_connection)
        throw SessionError::notConnected();

    const auto start = std::chrono::steady_clock::now();
    std::exception_ptr stop;
    const PGRunOutcome outcome = runCopyOut(sql, fieldCount, row, stop);
    QueryResult result;
    finishWithCallerFailure(sql, outcome, start, stop, result);
    return result;
}

PGRunOutcome PostgresSession::runCopyOut(const QString &sql, qsizetype fieldCount, const CopyRowSink &row,
                                         std::exception_ptr &stop)
{
    PGRunOutcome outcome;
    if (sql.contains(QChar(u'\0'))) {
        outcome.error = nulInText();
        fail(sql, outcome);
    }
    PGCopyTextRow fields;
    outcome = m_connection->copyOut(
        sql.toUtf8(),
        [&](const char *data, int length) {
            if (stop)
                return;
            fields.read(QByteArrayView(data, length));
            // Without columns a row is an empty line, read as one empty field.
            const bool noCells =
                fieldCount == 0 && fields.size() == 1 && fields.field(0).isEmpty() && !fields.field(0).isNull();
            try {
                if (fields.size() != fieldCount && !noCells)
                    throw PGServerError(QStringLiteral("ERROR"), QStringLiteral("08P01"),
                                        QStringLiteral("COPY sent a row of %1 fields for %2 columns")
                                            .arg(fields.size())
                                            .arg(fieldCount));
                row(fields);
            } catch (...) {
                stop = std::current_exception();
                // Stop the server instead of reading the rest of a large
                // result; without the cancel the rows are still read and
                // dropped.
                try {
                    cancelCurrentQuery();
                } catch (...) {
                }
            }
        },
        m_wake->readFD());
    return outcome;
}

QueryResult PostgresSession::copyIn(const QString &sql, const CopyData &next)
{
    std::lock_guard run(m_runMutex);
    if (!m_connection)
        throw SessionError::notConnected();

    const auto start = std::chrono::steady_clock::now();
    std::exception_ptr sourceFailure;
    const PGRunOutcome outcome = m_connection->copyIn(sql.toUtf8(), next, sourceFailure, m_wake->readFD());
    QueryResult result;
    finishWithCallerFailure(sql, outcome, start, sourceFailure, result);
    return result;
}

void PostgresSession::finishWithCallerFailure(const QString &sql, const PGRunOutcome &outcome,
                                              std::chrono::steady_clock::time_point start,
                                              const std::exception_ptr &callerFailure, QueryResult &result)
{
    if (outcome.error) {
        try {
            fail(sql, outcome);
        } catch (...) {
            if (!callerFailure)
                throw;
        }
        // Stopped for the caller's function: its error is the one that counts.
        std::rethrow_exception(callerFailure);
    }
    finishSucceeded(sql, outcome, start, result);
    if (callerFailure)
        std::rethrow_exception(callerFailure);
}

void PostgresSession::finishSucceeded(const QString &sql, const PGRunOutcome &outcome,
                                      std::chrono::steady_clock::time_point start, QueryResult &result)
{
    result.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::optional<QString> command;
    if (outcome.commandTag) {
        const CommandTag tag = readCommandTag(*outcome.commandTag);
        command = tag.command;
        result.command = tag.command;
        result.affectedRows = tag.rowCount;
    }
    // A COMMIT with no transaction open succeeds with a warning only: the
    // user has to see it, or it reads as committed.
    for (const PGErrorFields &warning : outcome.transactionWarnings)
        result.notices.append(serverError(warning).userDescription());
    noteSuccess(sql, command);
    keepUTF8(&result);
}

void PostgresSession::noteSuccess(const QString &sql, const std::optional<QString> &command)
{
    if (const auto state = serverTransactionState(m_connection->transactionStatus())) {
        std::lock_guard lock(m_stateMutex);
        m_transactionState = *state;
    } else {
        noteStatementOutcome(sql, nullptr, command);
    }
}

void PostgresSession::fail(const QString &sql, const PGRunOutcome &outcome)
{
    const std::exception_ptr translated = normalize(std::make_exception_ptr(*outcome.error));
    const bool gone = outcome.interrupted || m_connection->isBroken();
    const auto state = gone ? std::nullopt : serverTransactionState(m_connection->transactionStatus());
    if (state) {
        std::lock_guard lock(m_stateMutex);
        m_transactionState = *state;
    } else {
        noteStatementOutcome(sql, translated, std::nullopt);
    }
    if (gone) {
        dropConnection();
        if (outcome.interrupted) {
            // A disconnect() or the application quitting closed it on purpose.
            std::lock_guard lock(m_stateMutex);
            m_status = ConnectionStatus::disconnected();
        } else {
            noteConnectionLost(sql);
        }
    }
    std::rethrow_exception(translated);
}

void PostgresSession::executePipeline(const NextStatement &next, const StatementAnswered &answered)
{
    std::lock_guard run(m_runMutex);
    if (!m_connection)
        throw SessionError::notConnected();

    RowCollector collector(noRowLimit, typeMap());
    auto start = std::chrono::steady_clock::now();
    QString lastSQL;
    // A failure of the caller's own functions stops the input; it is
    // thrown once the pipeline has ended, so the connection stays usable.
    std::exception_ptr callerFailure;
    std::optional<PGClientError> refused;

    const auto source = [&]() -> std::optional<PGPipelineStatement> {
        if (callerFailure || refused)
            return std::nullopt;
        std::optional<PipelineStatement> statement;
        try {
            statement = next();
        } catch (...) {
            callerFailure = std::current_exception();
            return std::nullopt;
        }
        if (!statement)
            return std::nullopt;
        if (statement->sql.contains(QChar(u'\0'))) {
            refused = nulInText();
            return std::nullopt;
        }
        lastSQL = statement->sql;
        return PGPipelineStatement{statement->sql.toUtf8(), toWire(statement->parameters)};
    };
    const auto sink = [&collector](const PGresult *result) { collector.append(result); };
    const auto onAnswer = [&](const std::optional<QString> &commandTag) {
        QueryResult result;
        result.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        collector.snapshot(result);
        collector.clear();
        if (commandTag) {
            const CommandTag tag = readCommandTag(*commandTag);
            result.command = tag.command;
            result.affectedRows = tag.rowCount;
        }
        if (callerFailure)
            return;
        try {
            answered(result);
        } catch (...) {
            callerFailure = std::current_exception();
        }
    };

    PGRunOutcome outcome = m_connection->runPipeline(source, sink, onAnswer, m_wake->readFD());
    if (!outcome.error && refused)
        outcome.error = refused;
    if (outcome.error)
        fail(lastSQL, outcome);
    noteSuccess(lastSQL, outcome.commandTag ? std::optional(readCommandTag(*outcome.commandTag).command)
                                            : std::nullopt);
    keepUTF8(nullptr);
    if (callerFailure)
        std::rethrow_exception(callerFailure);
}

void PostgresSession::keepUTF8(QueryResult *result)
{
    const char *encoding = PQparameterStatus(m_connection->handle(), "client_encoding");
    if (!encoding || qstrcmp(encoding, "UTF8") == 0)
        return;
    // Text of another encoding read as UTF-8, or UTF-8 stored as another,
    // would be wrong data reported as stored. The statement ran in the
    // same transaction as this one, so a rollback undoes both.
    const QString other = QString::fromUtf8(encoding);
    const PGRunOutcome outcome = m_connection->run(QByteArrayLiteral("SET client_encoding = 'UTF8'"), {}, false,
                                                   [](const PGresult *) {}, m_wake->readFD());
    if (outcome.error)
        fail(QStringLiteral("SET client_encoding = 'UTF8'"), outcome);
    if (result)
        result->notices.append(QStringLiteral("client_encoding was set to %1; Varn sends and reads text in UTF-8 "
                                              "only, so it is UTF8 again.")
                                   .arg(other));
}

void PostgresSession::readLoadableText(const std::function<void(DatabaseSession &)> &body)
{
    runWithLocalSettings(*this, loadableTextSettings(), body);
}

QueryResult PostgresSession::readLoadableRows(const QString &sql, const SQLParameters &parameters, qint64 count,
                                              const FirstRows &firstRows)
{
    // Refused as runWithLocalSettings() refuses it.
    const TransactionState state = transactionState();
    if (state == TransactionState::failed)
        throw failedTransactionError();
    const LocalSettingsUnit unit =
        localSettingsUnit(loadableTextSettings(), state == TransactionState::inTransaction);
    return executeCollected(sql, parameters, noRowLimit, std::max<qint64>(1, count), firstRows, &unit);
}

void PostgresSession::noteStatementOutcome(const QString &sql, const std::exception_ptr &error,
                                           const std::optional<QString> &command)
{
    std::lock_guard lock(m_stateMutex);
    if (error) {
        bool serverError = false;
        try {
            std::rethrow_exception(error);
        } catch (const PGServerError &) {
            serverError = true;
        } catch (...) {
        }
        if (serverError && m_transactionState != TransactionState::idle)
            m_transactionState = TransactionState::failed;
        return;
    }
    const QString word = (command ? *command : firstKeyword(sql)).toUpper();
    if (word == QLatin1String("BEGIN") || word == QLatin1String("START TRANSACTION"))
        m_transactionState = TransactionState::inTransaction;
    else if (word == QLatin1String("COMMIT") || word == QLatin1String("ROLLBACK") || word == QLatin1String("END"))
        m_transactionState = TransactionState::idle;
}

void PostgresSession::cancelCurrentQuery()
{
    {
        std::lock_guard lock(m_stateMutex);
        if (m_status.kind() == ConnectionStatus::Kind::Connecting) {
            // Ends the connect rather than letting it run to its time-out.
            m_connectCancelled = true;
            m_wake->wake();
            return;
        }
    }
    const std::optional<qint64> pid = backendPID();
    if (!pid)
        return;
    const QByteArray conninfo = makeConfiguration();
    const auto deadline = connectDeadline(m_config.connectTimeoutSeconds, PGConnection::Clock::now());
    std::unique_ptr<PGConnection> connection = PGConnection::open(conninfo, nextConnectionID(), deadline, -1);

    QByteArray pidBytes(8, Qt::Uninitialized);
    qToBigEndian<qint64>(*pid, pidBytes.data());
    const PGRunOutcome outcome = connection->run(QByteArrayLiteral("SELECT pg_cancel_backend($1::int)"),
                                                 {PGParameter{quint32(toNumber(PGTypeOID::int8)), pidBytes}},
                                                 false, [](const PGresult *) {}, -1);
    connection.reset();
    if (outcome.error)
        throw *outcome.error;
}

std::exception_ptr PostgresSession::normalize(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PGClientError &error) {
        if (const auto &fields = error.fields())
            return std::make_exception_ptr(serverError(*fields));
        using Code = PGClientError::Code;
        QString text;
        switch (error.code()) {
        case Code::connectionError:
            text = QStringLiteral("Could not reach the server. Check host, port, and network.");
            break;
        case Code::tlsUnsupported:
            text = QStringLiteral("The server does not support TLS, but the SSL mode requires it.");
            break;
        case Code::tlsNegotiationFailed:
        case Code::unencryptedDataAfterTLSRequest:
            text = QStringLiteral("TLS negotiation failed.");
            break;
        case Code::passwordRequired:
            text = QStringLiteral("The server requires a password and none was provided.");
            break;
        case Code::unsupportedAuthentication:
            text = QStringLiteral("The server requested an unsupported authentication mechanism.");
            break;
        case Code::clientClosedConnection:
            // Only a disconnect or quit the user asked for ends it this way.
            text = QStringLiteral("The connection was closed.");
            break;
        case Code::serverClosedConnection:
        case Code::uncleanShutdown:
            text = QStringLiteral("The connection was closed unexpectedly.");
            break;
        default:
            // In words: the code's own name means nothing to a user.
            text = QStringLiteral("Connection failed (") + PGClientError::plainName(error.code()) + QStringLiteral(").");
            break;
        }
        if (!error.message().isEmpty())
            text += QStringLiteral(" \u2014 ") + error.message();
        return std::make_exception_ptr(SessionError::connectFailed(text));
    } catch (...) {
        return failure;
    }
}

QString PostgresSession::shortVersion(const QString &versionText, qint64 versionNumber)
{
    const QStringList pieces = versionText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() >= 2)
        return pieces[0] + QLatin1Char(' ') + pieces[1];
    return QStringLiteral("PostgreSQL ") + QString::number(versionNumber / 10000);
}

QString PostgresSession::firstKeyword(const QString &sql)
{
    const QString text = sql.trimmed();
    qsizetype end = 0;
    while (end < text.size()) {
        char32_t point = text[end].unicode();
        qsizetype width = 1;
        if (text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate()) {
            point = QChar::surrogateToUcs4(text[end], text[end + 1]);
            width = 2;
        }
        if (!QChar::isLetter(point))
            break;
        end += width;
    }
    return text.left(end).toUpper();
}

PostgresSession::CommandTag PostgresSession::readCommandTag(const QString &tag)
{
    const QStringList words = tag.split(QLatin1Char(' '));
    const QString &word = words.first();
    if (word == QLatin1String("INSERT") && words.size() == 3 && parseInt64Strict(words[1])) {
        if (const auto rows = parseInt64Strict(words[2]))
            return {word, rows};
    }
    static const QStringList counted = {QStringLiteral("SELECT"), QStringLiteral("DELETE"), QStringLiteral("UPDATE"),
                                        QStringLiteral("MOVE"), QStringLiteral("FETCH"), QStringLiteral("COPY")};
    if (words.size() == 2 && counted.contains(word)) {
        if (const auto rows = parseInt64Strict(words[1]))
            return {word, rows};
    }
    // "SELECT" alone and every other tag: the whole tag, no count.
    return {tag, std::nullopt};
}

} // namespace varn
