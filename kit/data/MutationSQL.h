#pragma once

#include "RowIdentity.h"
#include "SQLFragment.h"
#include "core/Error.h"
#include "core/PGValue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace varn {

// One single-row write statement; the caller compares the server's affected
// row count with expectedAffectedRows.
struct MutationStatement
{
    QString sql;
    SQLParameters parameters;
    qint64 expectedAffectedRows = 1;

    bool operator==(const MutationStatement &) const = default;
};

class MutationError : public ErrorOf<MutationError>
{
public:
    enum class Case { missingKeyValue, notEditable, nothingToSet };

    // A key column has no value among the key values, or its value is NULL.
    static MutationError missingKeyValue(const QString &column)
    {
        return MutationError(Case::missingKeyValue, column);
    }
    // The identity addresses no row.
    static MutationError notEditable() { return MutationError(Case::notEditable, {}); }
    // An update without changes.
    static MutationError nothingToSet() { return MutationError(Case::nothingToSet, {}); }

    Case caseOf() const { return m_case; }
    // The unquoted key column of missingKeyValue; empty otherwise.
    const QString &column() const { return m_column; }

    // No wording of its own: the case name, with its column for missingKeyValue.
    QString userDescription() const override;

    bool operator==(const MutationError &other) const
    {
        return m_case == other.m_case && m_column == other.m_column;
    }

private:
    MutationError(Case c, const QString &column) : m_case(c), m_column(column) {}

    Case m_case;
    QString m_column;
};

// Single-row UPDATE, DELETE and INSERT statements. Every value travels as its
// loadable text in a numbered parameter; rows are addressed by their key
// columns, each compared in its own type so that the key's index finds the
// row (a comparison of the columns' text would read the whole table).
namespace MutationSQL {

// One SET item: the column, its catalog type name (modifiers included) and
// the new value (NULL sets SQL NULL without a parameter).
struct Change
{
    QString column;
    QString type;
    PGValue value;
};

// One INSERT entry; an absent value means the column's DEFAULT.
struct InsertValue
{
    QString column;
    QString type;
    std::optional<PGValue> value;
};

// Column name to the value read from the browsed row.
using KeyValues = QHash<QString, PGValue>;

// Key column name to the type its value is cast to (see
// TypeCast::parameterType). The key value's text is the server's own text of
// the value, so read back in the column's type it is the stored value; a key
// column without a type here is compared as text.
using KeyTypes = QHash<QString, QString>;

// Throws notEditable for an identity without key columns, then nothingToSet
// without changes, then missingKeyValue.
MutationStatement update(QStringView schema, QStringView table, const RowIdentity &identity,
                         const KeyValues &keyValues, const KeyTypes &keyTypes, const QList<Change> &changes);

// Throws notEditable or missingKeyValue. (delete is a keyword.)
MutationStatement delete_(QStringView schema, QStringView table, const RowIdentity &identity,
                          const KeyValues &keyValues, const KeyTypes &keyTypes);

// Never fails; no entries give the DEFAULT VALUES form.
MutationStatement insert(QStringView schema, QStringView table, const QList<InsertValue> &values);

// The same rows as insert() gives, sent as one COPY ... FROM STDIN in text
// format into these columns in this order. Only worth it where
// copyStoresAsInsert() answers true.
QString copyFrom(QStringView schema, QStringView table, const QStringList &columns);

// Appends one field of copyFrom()'s data: the UTF-8 text with backslash,
// tab, line feed and carriage return escaped, so that it cannot end its
// field or its row; none (SQL NULL) as \N. Fields are separated by a tab,
// rows end with a line feed.
void appendCopyField(QByteArray &data, std::optional<QByteArrayView> utf8);

// A query answering one boolean: whether COPY into these columns stores
// what insert() stores and fires what it fires, row by row. It is false for
// anything but a plain or partitioned table, for rules, row-level security,
// INSERT triggers other than BEFORE ROW ones and the checks of foreign keys
// to other tables (and for both of those together), always-generated
// identity columns, generated columns, and for column types whose input
// differs from insert()'s cast of a text (types outside the built-in ones
// and enums, regclass, "char", an interval with fields).
MutationStatement copyStoresAsInsert(QStringView schema, QStringView table, const QStringList &columns);

} // namespace MutationSQL

} // namespace varn
