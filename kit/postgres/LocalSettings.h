#pragma once

#include "postgres/DatabaseSession.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace varn {

// One run-time parameter and the value to give it, both written into SQL as
// they stand: the caller's own names and values, never outside text.
struct SessionSetting
{
    // `set` gives the parameter the value; `raise` gives it the value only
    // when the one in effect (the session's, the role's) is not a higher
    // whole number, so that a wider setting of the user's stays.
    enum class Rule { set, raise };

    QString name;
    QString value;
    Rule rule = Rule::set;

    bool operator==(const SessionSetting &) const = default;
};

// The settings under which the server writes every value as text that
// loads back the same into a server with default settings, as dump tools
// set them: dates and times in ISO form, intervals in the postgres style,
// floats with every digit, bytea in hex.
QList<SessionSetting> loadableTextSettings();

// "SET LOCAL name = value", or for a raise the SELECT of localSettingCall();
// without a semicolon.
QString setLocalStatement(const SessionSetting &setting);

// "set_config('name', value, true)": the setting made local to the
// transaction (to the statement outside one), as an expression.
QString localSettingCall(const SessionSetting &setting);

// The statements of a unit that makes `settings` local and is rolled back
// at its end, as runWithLocalSettings() makes one, for a session inside a
// transaction or not: `opening` goes before the work, `closing` after it,
// also when the work failed. For a session that sends them along with the
// work instead of waiting for each answer.
struct LocalSettingsUnit
{
    QStringList opening;
    QStringList closing;
};
LocalSettingsUnit localSettingsUnit(const QList<SessionSetting> &settings, bool inTransaction);

// Runs `body` with `settings` made local to a unit of its own that is
// rolled back at the end, so that afterwards the session's settings are
// what they were, also inside the user's open transaction (a setting made
// local to a savepoint that is released would last to the transaction's
// end). The unit is BEGIN ... ROLLBACK when the session is idle and
// SAVEPOINT ... ROLLBACK TO SAVEPOINT, RELEASE SAVEPOINT inside a
// transaction; a failed transaction is refused with nothing sent. The body
// must therefore keep nothing: it reads. Throws the first failure, after
// the rollback. Synchronous: run it as one job on the session's worker.
void runWithLocalSettings(DatabaseSession &session, const QList<SessionSetting> &settings,
                          const std::function<void(DatabaseSession &)> &body);

} // namespace varn
