#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

// A text to be shown to the user, looked up in a gettext catalogue only when toString() is called,
// so that it is built once and rendered in whatever language is current at that moment.
// Placeholders %1, %2, ... are filled in a single pass in the order of the subs() calls; a value that
// itself contains "%2" is left alone. For a plural text the first integer given to subs() picks the
// form.
class VLocalizedString
{
public:
    VLocalizedString();

    bool isEmpty() const { return m_text.isEmpty() && m_plural.isEmpty(); }

    VLocalizedString subs(int value, int fieldWidth = 0, int base = 10,
                          QChar fillChar = QLatin1Char(' ')) const;
    VLocalizedString subs(uint value, int fieldWidth = 0, int base = 10,
                          QChar fillChar = QLatin1Char(' ')) const;
    VLocalizedString subs(long value, int fieldWidth = 0, int base = 10,
                          QChar fillChar = QLatin1Char(' ')) const;
    VLocalizedString subs(ulong value, int fieldWidth = 0, int base = 10,
                          QChar fillChar = QLatin1Char(' ')) const;
    VLocalizedString subs(qlonglong value, int fieldWidth = 0, int base = 10,
                          QChar fillChar = QLatin1Char(' ')) const;
    VLocalizedString subs(qulonglong value, int fieldWidth = 0, int base = 10,
                          QChar fillChar = QLatin1Char(' ')) const;
    // Doubles never pick a plural form: "1.5 files" is not singular.
    VLocalizedString subs(double value, int fieldWidth = 0, char format = 'g', int precision = -1,
                          QChar fillChar = QLatin1Char(' ')) const;
    VLocalizedString subs(const QString &value, int fieldWidth = 0, QChar fillChar = QLatin1Char(' ')) const;
    VLocalizedString subs(QChar value, int fieldWidth = 0, QChar fillChar = QLatin1Char(' ')) const;
    VLocalizedString subs(const char *value, int fieldWidth = 0, QChar fillChar = QLatin1Char(' ')) const;
    VLocalizedString subs(const VLocalizedString &value, int fieldWidth = 0,
                          QChar fillChar = QLatin1Char(' ')) const;

    // The translation in the user's language, or the source text when the catalogue has none.
    QString toString() const;
    // The same rendering without any catalogue lookup.
    QString toUntranslatedString() const;

    QByteArray domain() const { return m_domain; }
    QByteArray context() const { return m_context; }
    QByteArray text() const { return m_text; }
    QByteArray plural() const { return m_plural; }

private:
    friend VLocalizedString vi18nd(const char *, const char *);
    friend VLocalizedString vi18ndc(const char *, const char *, const char *);
    friend VLocalizedString vi18ndp(const char *, const char *, const char *);
    friend VLocalizedString vi18ndcp(const char *, const char *, const char *, const char *);

    VLocalizedString(const char *domain, const char *context, const char *text, const char *plural);
    VLocalizedString withArgument(const QString &value) const;
    VLocalizedString withNumber(qulonglong magnitude, const QString &value) const;
    QString render(bool translate) const;

    QByteArray m_domain;
    QByteArray m_context;
    QByteArray m_text;
    QByteArray m_plural;
    QStringList m_arguments;
    std::optional<qulonglong> m_number;
};

// Builders: the domain is the gettext text domain (for instance "lullkeeper"), the context a
// translator hint such as "@action:button".
VLocalizedString vi18nd(const char *domain, const char *text);
VLocalizedString vi18ndc(const char *domain, const char *context, const char *text);
VLocalizedString vi18ndp(const char *domain, const char *singular, const char *plural);
VLocalizedString vi18ndcp(const char *domain, const char *context, const char *singular, const char *plural);
