#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <gtest/gtest.h>

namespace varn::testjson {

// Parses a JSON object literal written in a test; fails the test on a typo.
inline QJsonObject object(const char *text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << text;
    return doc.object();
}

// Writes the object as a file would and reads it back, so a test sees what
// a value looks like after a trip through the text form.
inline QJsonObject throughText(const QJsonObject &object)
{
    return QJsonDocument::fromJson(QJsonDocument(object).toJson(QJsonDocument::Compact)).object();
}

inline std::string dump(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    return QJsonDocument(QJsonObject{{"value", value}}).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace varn::testjson
