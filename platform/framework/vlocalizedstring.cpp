/*
 * Builds translatable texts and renders them through gettext. The vi18n builders store domain,
 * context and source texts, and subs() returns extended copies holding formatted arguments and,
 * for plurals, a number. No catalogue is read until render(), which picks the template with
 * lookup() and then puts the arguments in. Around each gettext call, lookup() sets LANGUAGE and,
 * if need be, the thread's locale to match VLanguages::userLanguages(), then restores both. One
 * mutex guards the table of bound domains and serialises these lookups, because the environment is
 * shared by the whole process.
 */
#include "vlocalizedstring.h"

#include "vframework_debug.h"
#include "vinstalllocation.h"
#include "vlanguages.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <clocale>
#include <cstring>
#include <libintl.h>
#include <locale.h>
#include <mutex>

namespace {

constexpr char ContextSeparator = '\004';

// Catalogues: the override, else the first data folder that holds one for the domain (the
// program's own prefix before the XDG data folders, so that a build or an install speaks with its
// own catalogues rather than with an older copy elsewhere).
bool hasCatalogue(const QString &localeDir, const QByteArray &domain)
{
    // One catalogue in any language is enough, so the choice of folder does not depend on the
    // user's language. A folder that does not exist lists no entries and gives false.
    const QDir dir(localeDir);
    const QString file = QStringLiteral("/LC_MESSAGES/") + QString::fromUtf8(domain) + QStringLiteral(".mo");
    const QStringList languages = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &language : languages) {
        if (QFileInfo::exists(dir.filePath(language) + file)) {
            return true;
        }
    }
    return false;
}

// An override is taken as it is, without looking for a catalogue in it. When no folder holds one,
// a path is still returned, so that the domain is bound in any case: a data folder
// "/opt/app/share" gives "/opt/app/share/locale".
QByteArray chooseLocaleDir(const QByteArray &domain, const QByteArray &overrideDir)
{
    if (!overrideDir.isEmpty()) {
        return overrideDir;
    }
    const QStringList dirs = VInstallLocation::locateAllDirs(QStringLiteral("locale"));
    for (const QString &dir : dirs) {
        if (hasCatalogue(dir, domain)) {
            return QFile::encodeName(dir);
        }
    }
    const QString own = VInstallLocation::dataDir();
    return QFile::encodeName(own.isEmpty() ? QStringLiteral("/usr/share/locale")
                                           : own + QStringLiteral("/locale"));
}

// Guards s_bound, and in lookup() also the change of LANGUAGE and the list of languages last
// announced to gettext.
QMutex s_lock;
// Domain -> the override value it was bound with, so a changed override rebinds.
QHash<QByteArray, QByteArray> s_bound;

// Takes s_lock itself, and the mutex is not recursive: a caller that already holds it would
// deadlock. The folders are searched only at the first use of a domain or after the override
// changed, so a catalogue put in another folder later goes unnoticed.
void ensureBound(const QByteArray &domain)
{
    // A process starts in the "C" locale until setlocale() adopts the one from the environment. If
    // that one is not installed the call fails and "C" stays, which lookup() checks for.
    static std::once_flag localeOnce;
    std::call_once(localeOnce, [] { std::setlocale(LC_ALL, ""); });

    const QByteArray overrideDir = qgetenv("VFRAMEWORK_LOCALEDIR");
    QMutexLocker locker(&s_lock);
    const auto it = s_bound.constFind(domain);
    if (it != s_bound.constEnd() && it.value() == overrideDir) {
        return;
    }
    bindtextdomain(domain.constData(), chooseLocaleDir(domain, overrideDir).constData());
    // lookup() decodes results as UTF-8, whereas gettext would otherwise convert them to the
    // character set of the current locale.
    bind_textdomain_codeset(domain.constData(), "UTF-8");
    s_bound.insert(domain, overrideDir);
}

// A missing or empty name counts as "C". "C.UTF-8" does not, which is why messagesLocale() can use
// it.
bool isCLocale(const char *name)
{
    return !name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

// gettext takes its languages from LANGUAGE, but only while the messages locale is not "C"; and
// without LANGUAGE it takes the locale's own name, which is "C" whenever the user's locale is not
// installed on the machine. Both would leave a German user with English texts, so the languages
// are decided by the framework, as for every other translated text, and handed to gettext as
// LANGUAGE for the one lookup.
class LanguageScope
{
public:
    // Must be created with s_lock held, since it changes the process environment and a static
    // variable.
    explicit LanguageScope(const QStringList &languages)
        : m_hadLanguage(qEnvironmentVariableIsSet("LANGUAGE"))
        , m_previous(qgetenv("LANGUAGE"))
    {
        // LANGUAGE is a colon-separated list in order of preference: de_DE and de become
        // "de_DE:de".
        const QByteArray wanted = languages.join(QLatin1Char(':')).toUtf8();
        if (wanted != m_previous) {
            qputenv("LANGUAGE", wanted);
            m_changed = true;
        }
        // gettext caches translations by locale name only; changed languages must be announced to
        // it, and a call of textdomain() is the announced way.
        static QByteArray s_lastLanguages;
        // The first lookup always gets here with a difference, because lookup() returns earlier
        // for an empty language list.
        if (wanted != s_lastLanguages) {
            s_lastLanguages = wanted;
            // The inner call only asks for the current default domain; setting that same name
            // again drops the cached translations without changing the domain.
            textdomain(textdomain(nullptr));
        }
    }
    // The list last announced is kept, so a further lookup in the same languages does not make
    // gettext drop its cache again.
    ~LanguageScope()
    {
        if (!m_changed) {
            return;
        }
        if (m_hadLanguage) {
            qputenv("LANGUAGE", m_previous);
        } else {
            qunsetenv("LANGUAGE");
        }
    }
    LanguageScope(const LanguageScope &) = delete;
    LanguageScope &operator=(const LanguageScope &) = delete;

private:
    // Tells an unset LANGUAGE from an empty one, since qgetenv() returns an empty value for both.
    bool m_hadLanguage;
    QByteArray m_previous;
    bool m_changed = false;
};

// A messages locale whose name is not "C", so that gettext reads LANGUAGE.
locale_t messagesLocale()
{
    // Created once and kept for the life of the process. It is null when the system knows neither
    // spelling, and MessagesLocaleScope then changes nothing.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_MESSAGES_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) {
            l = newlocale(LC_MESSAGES_MASK, "C.utf8", static_cast<locale_t>(nullptr));
        }
        return l;
    }();
    return loc;
}

// Uses uselocale(), which affects the calling thread only, where setlocale() would switch the
// locale of every thread.
class MessagesLocaleScope
{
public:
    explicit MessagesLocaleScope(bool active)
    {
        if (active && messagesLocale()) {
            m_previous = uselocale(messagesLocale());
        }
    }
    ~MessagesLocaleScope()
    {
        if (m_previous) {
            uselocale(m_previous);
        }
    }
    MessagesLocaleScope(const MessagesLocaleScope &) = delete;
    MessagesLocaleScope &operator=(const MessagesLocaleScope &) = delete;

private:
    // Null means that nothing was switched. A thread without a locale of its own gets
    // LC_GLOBAL_LOCALE here, which is not null and so is restored too.
    locale_t m_previous = nullptr;
};

// The chosen template, untranslated or from the catalogue.
QString lookup(const QByteArray &domain, const QByteArray &context, const QByteArray &text,
               const QByteArray &plural, bool isPlural, qulonglong number, bool translate)
{
    // The source texts follow the English rule: 1 takes the singular, 0 and 2 the plural.
    const char *fallback = (!isPlural || number == 1) ? text.constData() : plural.constData();
    // An empty text must not reach gettext, which answers it with the catalogue's header entry.
    if (!translate || domain.isEmpty() || text.isEmpty()) {
        return QString::fromUtf8(fallback);
    }
    // Has to come before the lock below, because it takes the same mutex.
    ensureBound(domain);
    const QStringList languages = VLanguages::userLanguages();
    if (languages.isEmpty()) {
        return QString::fromUtf8(fallback);
    }
    // Catalogues file a text with a context under the context, the separator and the text, so the
    // same word can be translated differently in two places.
    const QByteArray key = context.isEmpty() ? text : context + ContextSeparator + text;
    const char *result = nullptr;
    {
        // Declared first and so released last, after the locale and LANGUAGE are back to what they
        // were.
        QMutexLocker locker(&s_lock);
        LanguageScope languageScope(languages);
        MessagesLocaleScope scope(isCLocale(std::setlocale(LC_MESSAGES, nullptr)));
        if (isPlural) {
            const unsigned long n = static_cast<unsigned long>(number);
            result = dngettext(domain.constData(), key.constData(), plural.constData(), n);
        } else {
            result = dgettext(domain.constData(), key.constData());
        }
    }
    // Untranslated, gettext hands back the very key or plural it was given.
    if (!result || result == key.constData() || (isPlural && result == plural.constData())) {
        // The test above compares addresses, not contents, so a translation that reads like its
        // source still counts as one. The key itself cannot be shown, as it may begin with the
        // context.
        return QString::fromUtf8(fallback);
    }
    return QString::fromUtf8(result);
}

// One pass over the template, so that a substituted value containing "%2" stays as it is.
QString substitute(const QString &pattern, const QStringList &arguments)
{
    if (arguments.isEmpty()) {
        return pattern;
    }
    QString out;
    out.reserve(pattern.size() + 16 * arguments.size());
    const qsizetype size = pattern.size();
    // Placeholders may stand in any order: "%2 of %1" with "10" and "3" gives "3 of 10".
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < size && pattern.at(i + 1).isDigit()) {
            qsizetype j = i + 1;
            int number = 0;
            // Takes all the digits it can, so "%12" means argument 12 and not argument 1 followed
            // by a 2. The bound keeps the number below 1000000, far from overflowing.
            while (j < size && pattern.at(j).isDigit() && number < 100000) {
                number = number * 10 + pattern.at(j).digitValue();
                ++j;
            }
            // "%0" or a number beyond the arguments is no placeholder: the percent sign is copied
            // below and its digits in the next rounds.
            if (number >= 1 && number <= arguments.size()) {
                out += arguments.at(number - 1);
                // j is already past the last digit, and the loop adds one again.
                i = j - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Pads on the left for a positive width and on the right for a negative one: 5 with width 3 and
// fill '0' gives "005".
template<typename T> QString formatInteger(T value, int fieldWidth, int base, QChar fillChar)
{
    return QStringLiteral("%1").arg(value, fieldWidth, base, fillChar);
}
} // namespace

VLocalizedString::VLocalizedString() = default;

VLocalizedString::VLocalizedString(const char *domain, const char *context, const char *text,
                                   const char *plural)
    : m_domain(domain)
    , m_context(context)
    , m_text(text)
    , m_plural(plural)
{}

VLocalizedString VLocalizedString::withArgument(const QString &value) const
{
    VLocalizedString copy(*this);
    copy.m_arguments.append(value);
    return copy;
}

// Tests whether a number is present, not whether it is zero: after subs(0).subs(1) the count stays
// 0 and the plural is chosen.
VLocalizedString VLocalizedString::withNumber(qulonglong magnitude, const QString &value) const
{
    VLocalizedString copy = withArgument(value);
    if (!copy.m_number) {
        copy.m_number = magnitude;
    }
    return copy;
}

// Adding one before negating keeps the smallest qlonglong from overflowing: -5 becomes -4, then 4,
// then 5.
static qulonglong magnitudeOf(qlonglong value)
{
    return value < 0 ? static_cast<qulonglong>(-(value + 1)) + 1 : static_cast<qulonglong>(value);
}

// The sign shows in the text but does not affect the form: -1 is written "-1" and takes the
// singular.
VLocalizedString VLocalizedString::subs(int value, int fieldWidth, int base, QChar fillChar) const
{
    return withNumber(magnitudeOf(value), formatInteger(value, fieldWidth, base, fillChar));
}

VLocalizedString VLocalizedString::subs(uint value, int fieldWidth, int base, QChar fillChar) const
{
    return withNumber(value, formatInteger(value, fieldWidth, base, fillChar));
}

VLocalizedString VLocalizedString::subs(long value, int fieldWidth, int base, QChar fillChar) const
{
    return withNumber(magnitudeOf(value), formatInteger(value, fieldWidth, base, fillChar));
}

VLocalizedString VLocalizedString::subs(ulong value, int fieldWidth, int base, QChar fillChar) const
{
    return withNumber(value, formatInteger(value, fieldWidth, base, fillChar));
}

VLocalizedString VLocalizedString::subs(qlonglong value, int fieldWidth, int base, QChar fillChar) const
{
    return withNumber(magnitudeOf(value), formatInteger(value, fieldWidth, base, fillChar));
}

VLocalizedString VLocalizedString::subs(qulonglong value, int fieldWidth, int base, QChar fillChar) const
{
    return withNumber(value, formatInteger(value, fieldWidth, base, fillChar));
}

VLocalizedString VLocalizedString::subs(double value, int fieldWidth, char format, int precision,
                                        QChar fillChar) const
{
    return withArgument(QStringLiteral("%1").arg(value, fieldWidth, format, precision, fillChar));
}

VLocalizedString VLocalizedString::subs(const QString &value, int fieldWidth, QChar fillChar) const
{
    return withArgument(QStringLiteral("%1").arg(value, fieldWidth, fillChar));
}

VLocalizedString VLocalizedString::subs(QChar value, int fieldWidth, QChar fillChar) const
{
    return withArgument(QStringLiteral("%1").arg(value, fieldWidth, fillChar));
}

// A null pointer becomes an empty argument that still uses up its placeholder number.
VLocalizedString VLocalizedString::subs(const char *value, int fieldWidth, QChar fillChar) const
{
    return subs(QString::fromUtf8(value), fieldWidth, fillChar);
}

// The inner text is translated here and now, so it keeps today's language even if the outer one is
// rendered later in another or untranslated. Its number does not pick the outer plural form.
VLocalizedString VLocalizedString::subs(const VLocalizedString &value, int fieldWidth, QChar fillChar) const
{
    return subs(value.toString(), fieldWidth, fillChar);
}

QString VLocalizedString::render(bool translate) const
{
    const bool isPlural = !m_plural.isEmpty();
    // Stays 1 for a plural text without an integer, which therefore shows its singular after the
    // warning.
    qulonglong number = 1;
    if (isPlural) {
        if (m_number) {
            number = *m_number;
        } else {
            qCWarning(vi18nLog) << "Plural text given no number:" << m_text;
        }
    }
    // Arguments go in after the lookup, because the catalogue is keyed by the text with its
    // placeholders.
    return substitute(lookup(m_domain, m_context, m_text, m_plural, isPlural, number, translate),
                      m_arguments);
}

QString VLocalizedString::toString() const
{
    return render(true);
}

QString VLocalizedString::toUntranslatedString() const
{
    return render(false);
}

VLocalizedString vi18nd(const char *domain, const char *text)
{
    return VLocalizedString(domain, nullptr, text, nullptr);
}

VLocalizedString vi18ndc(const char *domain, const char *context, const char *text)
{
    return VLocalizedString(domain, context, text, nullptr);
}

// The singular doubles as the catalogue key; the plural only serves as the source text for other
// numbers.
VLocalizedString vi18ndp(const char *domain, const char *singular, const char *plural)
{
    return VLocalizedString(domain, nullptr, singular, plural);
}

VLocalizedString vi18ndcp(const char *domain, const char *context, const char *singular, const char *plural)
{
    return VLocalizedString(domain, context, singular, plural);
}
