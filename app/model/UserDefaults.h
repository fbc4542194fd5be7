#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace varn {

// The three user settings, kept in the application's QSettings under fixed
// keys. Every reader goes through here (or reads the same key with the same
// default), so a key that was never written reads as its default. Writing a
// value through a setter tells the live readers at once; a setter given the
// value already stored writes nothing and tells nobody. Main thread only.
class UserDefaults : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 defaultPageSize READ defaultPageSize WRITE setDefaultPageSize NOTIFY defaultPageSizeChanged)
    Q_PROPERTY(double editorFontSize READ editorFontSize WRITE setEditorFontSize NOTIFY editorFontSizeChanged)
    Q_PROPERTY(bool flattenSidebar READ flattenSidebar WRITE setFlattenSidebar NOTIFY flattenSidebarChanged)

public:
    static QString defaultPageSizeKey() { return QStringLiteral("defaultPageSize"); }
    static QString editorFontSizeKey() { return QStringLiteral("editorFontSize"); }
    static QString flattenSidebarKey() { return QStringLiteral("flattenSidebar"); }

    static constexpr qint64 defaultPageSizeDefault = 500;
    static constexpr double editorFontSizeDefault = 13.0;
    static constexpr bool flattenSidebarDefault = false;
    // The page sizes that pickers offer, in order.
    static const QList<qint64> &pageSizeChoices();

    // The one instance of the process, so that every reader hears every change.
    static UserDefaults &shared();

    // The stored value as it is (a data browser treats one below 1 as 500).
    qint64 defaultPageSize() const;
    void setDefaultPageSize(qint64 size);
    // Points; may be any number when written from outside the program.
    double editorFontSize() const;
    void setEditorFontSize(double points);
    bool flattenSidebar() const;
    void setFlattenSidebar(bool flatten);

signals:
    void defaultPageSizeChanged(qint64 size);
    void editorFontSizeChanged(double points);
    void flattenSidebarChanged(bool flatten);

private:
    UserDefaults() = default;
};

} // namespace varn
