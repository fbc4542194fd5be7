#pragma once

// Switches Qt's default locale and the C library's locale to German for
// one scope, so tests can show that number reading ignores the locale
// (German writes 1,5 for one and a half). When the system has no German C
// locale installed, one is compiled with localedef into a private folder
// and found through LOCPATH.

#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace varn::testing {

class GermanLocale
{
public:
    GermanLocale() : m_savedC(std::setlocale(LC_ALL, nullptr))
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        m_haveC = trySet() || (buildPrivateLocale() && trySet());
        if (!m_haveC)
            std::cout << "note: no German C locale could be set; only Qt's default locale is German\n";
    }
    ~GermanLocale()
    {
        QLocale::setDefault(m_savedQt);
        std::setlocale(LC_ALL, m_savedC.c_str());
    }
    GermanLocale(const GermanLocale &) = delete;
    GermanLocale &operator=(const GermanLocale &) = delete;

    bool hasCLocale() const { return m_haveC; }

private:
    static bool trySet()
    {
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
            if (std::setlocale(LC_ALL, name))
                return true;
        return false;
    }

    static bool buildPrivateLocale()
    {
        // Built once per test program; the folder lives until it ends.
        static const bool built = [] {
            static QTemporaryDir folder;
            if (!folder.isValid())
                return false;
            QProcess localedef;
            localedef.start(QStringLiteral("localedef"),
                            {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                             QStringLiteral("UTF-8"), folder.filePath(QStringLiteral("de_DE.UTF-8"))});
            if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
                return false;
            return setenv("LOCPATH", QDir::toNativeSeparators(folder.path()).toLocal8Bit().constData(), 1) == 0;
        }();
        return built;
    }

    QLocale m_savedQt;
    std::string m_savedC;
    bool m_haveC = false;
};

} // namespace varn::testing
