#include "LocalSettings.h"

#include "postgres/TransactionBatch.h"

namespace varn {

QString setLocalStatement(const SessionSetting &setting)
{
    return QStringLiteral("SET LOCAL ") + setting.name + QStringLiteral(" = ") + setting.value;
}

void runWithLocalSettings(DatabaseSession &session, const QList<SessionSetting> &settings,
                          const std::function<void(DatabaseSession &)> &body)
{
    const TransactionBatchOutcome outcome = runTransactionBatch(
        session,
        [&](DatabaseSession &s) {
            for (const SessionSetting &setting : settings)
                s.execute(setLocalStatement(setting));
            body(s);
        },
        TransactionBatchKind::readOnly, TransactionBatchEnding::rollBack);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

} // namespace varn
