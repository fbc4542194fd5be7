#include "TransactionBatch.h"

namespace varn {

namespace {

// Fixed: a batch never nests inside another batch, since each runs as one
// job on the session's worker.
const QString savepointName = QStringLiteral("varn_batch");

void rollBack(DatabaseSession &session, bool savepoint)
{
    try {
        if (savepoint) {
            try {
                session.execute(QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepointName);
            } catch (const PGServerError &error) {
                // A cancel the user sent for the body's statement may land
                // on this one instead; the savepoint is still there.
                if (error.sqlState != QLatin1String("57014"))
                    throw;
                session.execute(QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepointName);
            }
            session.execute(QStringLiteral("RELEASE SAVEPOINT ") + savepointName);
        } else if (session.transactionState() != TransactionState::idle) {
            // A failed COMMIT has already ended the transaction.
            session.execute(QStringLiteral("ROLLBACK"));
        }
    } catch (...) {
        // The first failure is the one to report; the session's
        // transaction state shows what the rollback left.
    }
    // The transaction this batch began went with a lost connection; the
    // user had none open.
    if (!savepoint)
        session.noteOwnTransactionLost();
}

// What COMMIT would do to a transaction that is not open and healthy:
// after an error the server answers COMMIT with a silent ROLLBACK.
void requireOpenTransaction(DatabaseSession &session)
{
    switch (session.transactionState()) {
    case TransactionState::inTransaction:
        return;
    case TransactionState::failed:
        throw PGServerError(QStringLiteral("ERROR"), QStringLiteral("25P02"),
                            QStringLiteral("The transaction failed before it could be committed."));
    case TransactionState::idle:
        throw PGServerError(QStringLiteral("ERROR"), QStringLiteral("25P01"),
                            QStringLiteral("The transaction ended before it could be committed."));
    }
}

} // namespace

PGServerError failedTransactionError()
{
    return PGServerError(QStringLiteral("ERROR"), QStringLiteral("25P02"),
                         QStringLiteral("The current transaction has failed; nothing was sent."), std::nullopt,
                         QStringLiteral("Roll the transaction back first."));
}

PGServerError commitRolledBackError()
{
    return PGServerError(QStringLiteral("ERROR"), QStringLiteral("40000"),
                         QStringLiteral("The transaction was rolled back: the server answered COMMIT with ROLLBACK, "
                                        "so nothing was committed."));
}

TransactionBatchOutcome runTransactionBatch(DatabaseSession &session,
                                            const std::function<void(DatabaseSession &)> &body,
                                            TransactionBatchKind kind,
                                            TransactionBatchEnding ending)
{
    TransactionBatchOutcome outcome;
    const TransactionState state = session.transactionState();
    if (state == TransactionState::failed) {
        outcome.stage = TransactionBatchOutcome::Stage::begin;
        outcome.error = std::make_exception_ptr(failedTransactionError());
        return outcome;
    }
    outcome.savepoint = state == TransactionState::inTransaction;

    // A batch that is rolled back at its end needs the transaction even
    // when it only reads (its settings are local to it).
    if (!outcome.savepoint && kind == TransactionBatchKind::readOnly && ending == TransactionBatchEnding::commit) {
        try {
            body(session);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    try {
        session.execute(outcome.savepoint ? QStringLiteral("SAVEPOINT ") + savepointName : QStringLiteral("BEGIN"));
    } catch (...) {
        outcome.stage = TransactionBatchOutcome::Stage::begin;
        outcome.error = std::current_exception();
        return outcome;
    }

    try {
        body(session);
    } catch (...) {
        outcome.stage = TransactionBatchOutcome::Stage::body;
        outcome.error = std::current_exception();
        rollBack(session, outcome.savepoint);
        return outcome;
    }

    if (ending == TransactionBatchEnding::rollBack) {
        rollBack(session, outcome.savepoint);
        return outcome;
    }

    try {
        requireOpenTransaction(session);
        session.execute(outcome.savepoint ? QStringLiteral("RELEASE SAVEPOINT ") + savepointName
                                          : QStringLiteral("COMMIT"));
    } catch (...) {
        outcome.stage = TransactionBatchOutcome::Stage::commit;
        outcome.error = std::current_exception();
        rollBack(session, outcome.savepoint);
    }
    return outcome;
}

} // namespace varn
