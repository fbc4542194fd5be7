#pragma once

#include "core/QueryResult.h"
#include "postgres/DatabaseSession.h"

#include <exception>
#include <functional>

namespace varn {

// How a batch of statements ended.
struct TransactionBatchOutcome
{
    // Where a failure happened: opening the unit (BEGIN or SAVEPOINT, or
    // the refusal of a failed transaction), the body, or closing the unit
    // (COMMIT or RELEASE).
    enum class Stage { begin, body, commit };

    std::exception_ptr error; // none: the body's work is committed
    Stage stage = Stage::body;
    // True when the unit was a savepoint inside the user's own transaction,
    // which stays open whatever happened.
    bool savepoint = false;

    bool succeeded() const { return !error; }
};

// How a batch whose body succeeded ends: committed, or rolled back like a
// failed one, for work that must leave nothing behind (settings made
// local to it included).
enum class TransactionBatchEnding { commit, rollBack };

// Runs `body` on the session so that its statements take effect together or
// not at all, choosing by the session's transaction state right before it
// starts:
//   idle: BEGIN, the body, COMMIT; ROLLBACK after a failure.
//   inside a transaction: SAVEPOINT, the body, RELEASE SAVEPOINT; after a
//     failure ROLLBACK TO SAVEPOINT and RELEASE SAVEPOINT, leaving the
//     user's transaction open as it was.
//   failed transaction: refused with failedTransactionError(), nothing sent.
// The body runs its statements through the session it is given and fails by
// throwing; the first failure rolls back and is what the outcome carries.
// The body ends right before the commit, so a stop request checked as its
// last step keeps a stopped batch from committing. A failure of the
// rollback itself is ignored. With the ending rollBack, a body that
// succeeded is rolled back the same way and the outcome is a success.
// Nothing here throws.
//
// Synchronous, like the session: the app runs the whole call as one job on
// the session's worker so that no statement of another screen lands in the
// middle of it:
//   auto done = session->run([body](const std::shared_ptr<DatabaseSession> &s) {
//       return runTransactionBatch(*s, body);
//   });
//   const TransactionBatchOutcome outcome = co_await done;
//
// A reading batch (an export) passes `readOnly`: outside a transaction its
// body then runs as it is, with nothing around it, since there is nothing
// to undo; inside the user's transaction it still runs in the savepoint,
// so that stopping it midway leaves the transaction as it was. A reading
// batch that ends in rollBack is wrapped all the same.
enum class TransactionBatchKind { changes, readOnly };
TransactionBatchOutcome runTransactionBatch(DatabaseSession &session,
                                            const std::function<void(DatabaseSession &)> &body,
                                            TransactionBatchKind kind = TransactionBatchKind::changes,
                                            TransactionBatchEnding ending = TransactionBatchEnding::commit);

// The refusal of a batch on a session whose transaction has failed.
PGServerError failedTransactionError();

// What a COMMIT that the server answered with ROLLBACK (the transaction had
// failed) means to the user.
PGServerError commitRolledBackError();

} // namespace varn
