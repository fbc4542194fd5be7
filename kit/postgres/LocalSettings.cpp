#include "LocalSettings.h"

#include "postgres/TransactionBatch.h"

namespace varn {

QList<SessionSetting> loadableTextSettings()
{
    // DateStyle ISO keeps the user's order of day and month, by which a
    // filter's date the user typed is read.
    return {
        {QStringLiteral("DateStyle"), QStringLiteral("ISO")},
        {QStringLiteral("IntervalStyle"), QStringLiteral("postgres")},
        {QStringLiteral("extra_float_digits"), QStringLiteral("3")},
        {QStringLiteral("bytea_output"), QStringLiteral("hex")},
    };
}

QString setLocalStatement(const SessionSetting &setting)
{
    if (setting.rule == SessionSetting::Rule::raise)
        return QStringLiteral("SELECT ") + localSettingCall(setting);
    return QStringLiteral("SET LOCAL ") + setting.name + QStringLiteral(" = ") + setting.value;
}

QString localSettingCall(const SessionSetting &setting)
{
    const QString name = u'\'' + setting.name + u'\'';
    if (setting.rule == SessionSetting::Rule::set)
        return QStringLiteral("set_config(") + name + QStringLiteral(", '") + setting.value + QStringLiteral("', true)");
    // A value in effect that is no plain whole number counts as none; the
    // pattern has no backslash, so it reads the same whatever
    // standard_conforming_strings says.
    const QString current = QStringLiteral("coalesce(substring(current_setting(") + name
        + QStringLiteral(", true) FROM '^ *([0-9]{1,9}) *$')::int, 0)");
    return QStringLiteral("set_config(") + name + QStringLiteral(", greatest(") + current + QStringLiteral(", ")
        + setting.value + QStringLiteral(")::text, true)");
}

LocalSettingsUnit localSettingsUnit(const QList<SessionSetting> &settings, bool inTransaction)
{
    // Its own name: a batch's savepoint may be open around it.
    const QString savepoint = QStringLiteral("varn_settings");
    QStringList calls;
    for (const SessionSetting &setting : settings)
        calls.append(localSettingCall(setting));
    const QString set = QStringLiteral("SELECT ") + calls.join(QStringLiteral(", "));
    if (!inTransaction)
        return {{QStringLiteral("BEGIN"), set}, {QStringLiteral("ROLLBACK")}};
    return {{QStringLiteral("SAVEPOINT ") + savepoint, set},
            {QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint, QStringLiteral("RELEASE SAVEPOINT ") + savepoint}};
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
