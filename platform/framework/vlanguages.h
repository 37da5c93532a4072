#pragma once

#include <QString>
#include <QStringList>

// Which languages the user wants texts in, and in which order. Catalogues, notification
// configurations and plug-in metadata all ask here, so that one user never gets a German
// notification from a plug-in whose name stays English.
namespace VLanguages {

// The languages to look for, most wanted first, read as gettext reads them: the first of LC_ALL,
// LC_MESSAGES and LANG that is set names the locale; when that is the plain "C" or "POSIX" locale
// (or nothing is set) the untranslated texts are wanted and the list is empty, whatever LANGUAGE
// says. Otherwise the entries of LANGUAGE come first, then the locale itself. A "C" entry in
// LANGUAGE ends the list there, and so does an English one after its own names, since the
// untranslated texts are English. Each entry is followed by its less specific names (see
// localeNames()); no name appears twice.
QStringList userLanguages();

// The names a translation for one locale may be filed under, most specific first:
// "sr_RS.UTF-8@latin" gives sr_RS@latin, sr@latin, sr_RS, sr. The codeset never matters. Empty for
// the "C" and "POSIX" locales, "C.UTF-8" included, and for an empty name.
QStringList localeNames(const QString &locale);

// Installs Qt's own catalogue (qtbase_<language>.qm: the texts of standard buttons, dialogs and
// command-line help) for the first of userLanguages() that has one, so that "OK", "Cancel" and
// "Restore Defaults" come in the user's language too. Call it once the application object
// exists and before the first widget or command-line parser is made. Returns the language
// installed, or an empty string when the texts stay English.
QString installQtTranslations();

} // namespace VLanguages
