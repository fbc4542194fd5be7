/*
 * Reads and writes three user settings through QSettings, each falling back to its default when
 * its key is absent or its stored value cannot be read as the right type. Each setting's getter
 * and setter share a per-type helper that turns the QVariant into an optional. The setter compares
 * the helper's reading of the stored value with the new one, so an unchanged value is neither
 * written nor signalled. A single static instance serves the whole process.
 */
#include "model/UserDefaults.h"

#include "core/NumberText.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <QVariant>

namespace varn {

namespace {

void assertMainThread()
{
    // Also passes before any application object exists.
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "UserDefaults", "used off the main thread");
}

// A value read back from the settings file arrives as text; one written in
// this run keeps its type. Text is read without the user's locale.
std::optional<qint64> storedInteger(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    // Non-text values go through QVariant's own conversion, and its ok flag decides whether there
    // is a number.
    if (value.typeId() == QMetaType::QString)
        return parseInt64Strict(value.toString());
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<double> storedDouble(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QString)
        return parseDoubleStrict(value.toString());
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

std::optional<bool> storedBool(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        // Only the exact words count: text such as "1" or "yes" reads as absent, so the getter
        // returns the default.
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        return std::nullopt;
    }
    if (value.canConvert<bool>())
        return value.toBool();
    return std::nullopt;
}

// Writes the value unless the key already holds it; true when it wrote.
template <typename T, typename Read>
bool writeSetting(const QString &key, const T &value, Read read)
{
    assertMainThread();
    QSettings settings;
    // Compares parsed values, so the file's text "500" equals 500 and is not rewritten; an absent
    // key reads as nullopt and is written even when the value equals the default.
    if (read(settings.value(key)) == value)
        return false;
    settings.setValue(key, value);
    return true;
}

} // namespace

UserDefaults &UserDefaults::shared()
{
    // Built on first call, once per process.
    static UserDefaults instance;
    return instance;
}

const QList<qint64> &UserDefaults::pageSizeChoices()
{
    static const QList<qint64> choices = {100, 500, 1000, 5000};
    return choices;
}

qint64 UserDefaults::defaultPageSize() const
{
    // A value that parses is returned even when it is 0 or negative; only an absent or unreadable
    // one becomes 500.
    return storedInteger(QSettings().value(defaultPageSizeKey())).value_or(defaultPageSizeDefault);
}

void UserDefaults::setDefaultPageSize(qint64 size)
{
    // Emits only when writeSetting actually wrote.
    if (writeSetting(defaultPageSizeKey(), size, storedInteger))
        emit defaultPageSizeChanged(size);
}

double UserDefaults::editorFontSize() const
{
    return storedDouble(QSettings().value(editorFontSizeKey())).value_or(editorFontSizeDefault);
}

void UserDefaults::setEditorFontSize(double points)
{
    if (writeSetting(editorFontSizeKey(), points, storedDouble))
        emit editorFontSizeChanged(points);
}

bool UserDefaults::flattenSidebar() const
{
    return storedBool(QSettings().value(flattenSidebarKey())).value_or(flattenSidebarDefault);
}

void UserDefaults::setFlattenSidebar(bool flatten)
{
    if (writeSetting(flattenSidebarKey(), flatten, storedBool))
        emit flattenSidebarChanged(flatten);
}

} // namespace varn
