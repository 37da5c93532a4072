#include "vlanguages.h"

#include "vframework_debug.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

namespace {

bool isPlainC(const QString &name)
{
    return name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX");
}

void appendUnique(QStringList &list, const QStringList &names)
{
    for (const QString &name : names) {
        if (!list.contains(name)) {
            list << name;
        }
    }
}
} // namespace

QStringList VLanguages::localeNames(const QString &locale)
{
    // ll_CC.codeset@modifier: the modifier follows the codeset, but "ll_CC@modifier.codeset" is
    // seen in the wild too; both cut the same way.
    QString name = locale.trimmed();
    QString modifier;
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        modifier = name.mid(at);
        name.truncate(at);
        const qsizetype modifierDot = modifier.indexOf(QLatin1Char('.'));
        if (modifierDot >= 0) {
            modifier.truncate(modifierDot);
        }
        if (modifier.size() == 1) {
            modifier.clear();
        }
    }
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        name.truncate(dot);
    }
    if (isPlainC(name)) {
        return {};
    }
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    const QString language = underscore > 0 ? name.left(underscore) : QString();

    QStringList names;
    if (!modifier.isEmpty()) {
        names << name + modifier;
        if (!language.isEmpty()) {
            names << language + modifier;
        }
    }
    names << name;
    if (!language.isEmpty()) {
        names << language;
    }
    return names;
}

QStringList VLanguages::userLanguages()
{
    QString locale;
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = qEnvironmentVariable(variable);
        if (!locale.isEmpty()) {
            break;
        }
    }
    QStringList languages;
    if (isPlainC(locale)) {
        return languages;
    }
    const QStringList wanted = qEnvironmentVariable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &entry : wanted) {
        // gettext gives the untranslated text once it reaches a "C" entry.
        if (isPlainC(entry)) {
            return languages;
        }
        const QStringList names = localeNames(entry);
        appendUnique(languages, names);
        // The untranslated texts are English: a user who puts English before another language
        // wants them, not that other language.
        if (!names.isEmpty() && names.constLast() == QLatin1String("en")) {
            return languages;
        }
    }
    appendUnique(languages, localeNames(locale));
    return languages;
}

QString VLanguages::installQtTranslations()
{
    QCoreApplication *app = QCoreApplication::instance();
    const QStringList languages = userLanguages();
    if (!app || languages.isEmpty()) {
        return QString();
    }
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString &language : languages) {
        // Qt's texts are English already.
        if (language.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('@'), 0, 0) == QLatin1String("en")) {
            return QString();
        }
        // The exact name only: Qt's own fallback would take "sr" for "sr@latin", another script.
        const QString file = folder + QStringLiteral("/qtbase_") + language + QStringLiteral(".qm");
        if (!QFileInfo::exists(file)) {
            continue;
        }
        auto *translator = new QTranslator(app);
        if (!translator->load(file) || !QCoreApplication::installTranslator(translator)) {
            qCWarning(vi18nLog).noquote() << "Cannot use Qt's catalogue" << file;
            delete translator;
            continue;
        }
        return language;
    }
    // Qt has no catalogue for many languages; none at all means that they are not installed.
    if (QDir(folder).entryList({QStringLiteral("qtbase_*.qm")}, QDir::Files).isEmpty()) {
        qCWarning(vi18nLog).noquote() << "Qt's own texts stay in English: no catalogues of Qt in" << folder
                                      << "(Debian ships them in qt6-translations-l10n)";
    } else {
        qCInfo(vi18nLog).noquote() << "Qt has no catalogue for" << languages.join(QLatin1Char(':'));
    }
    return QString();
}
