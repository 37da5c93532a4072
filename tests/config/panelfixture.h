#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>

// Helpers of the configuration page tests: the agent's file written by hand, as the agent would
// leave it, and a small icon theme so that the theme icons the page asks for can be told apart.
namespace PanelFixture {

inline QString configPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/lullkeeperrc");
}

// Replaces the file at once (a new inode), as the agent's atomic write does.
inline bool writeConfig(const QByteArray &content)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QSaveFile file(configPath());
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

inline bool removeConfig()
{
    return !QFile::exists(configPath()) || QFile::remove(configPath());
}

inline QByteArray readConfig()
{
    QFile file(configPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray record(int number, qint64 itemId, const QByteArray &from, const QByteArray &subject,
                         const QByteArray &wakeUp)
{
    return "[SnoozeItem " + QByteArray::number(number) + "]\nsubject=" + subject +
           "\nidentifier=" + QByteArray::number(number) + "\nmessageId=" + QByteArray::number(itemId) +
           "\nfrom=" + from + "\nwakeUpDateTime=" + wakeUp + "\n\n";
}

// A theme holding the icons the page uses, so that QIcon::name() reports which one an entry has.
inline bool installIconTheme(const QString &root)
{
    const QString dir = root + QStringLiteral("/lulltest/16x16/actions");
    if (!QDir().mkpath(dir)) {
        return false;
    }
    QFile index(root + QStringLiteral("/lulltest/index.theme"));
    if (!index.open(QIODevice::WriteOnly)) {
        return false;
    }
    index.write("[Icon Theme]\nName=lulltest\nDirectories=16x16/actions\n\n"
                "[16x16/actions]\nSize=16\nType=Fixed\n");
    index.close();
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    for (const char *name : {"mail-message", "edit-delete", "dialog-cancel", "missivo"}) {
        if (!image.save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"))) {
            return false;
        }
    }
    QIcon::setThemeSearchPaths({root});
    QIcon::setThemeName(QStringLiteral("lulltest"));
    return true;
}

} // namespace PanelFixture
