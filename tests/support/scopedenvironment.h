#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets an environment variable, or unsets it for a null value, and puts back what was there
// before when it goes out of scope or on restore(): a check that fails midway leaves no language
// or locale behind for the next test function.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(const char *name, const QByteArray &value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_previous(qgetenv(name))
    {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~ScopedEnvironmentVariable() { restore(); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable &) = delete;
    ScopedEnvironmentVariable &operator=(const ScopedEnvironmentVariable &) = delete;

    void restore()
    {
        if (m_restored) {
            return;
        }
        m_restored = true;
        if (m_wasSet) {
            qputenv(m_name.constData(), m_previous);
        } else {
            qunsetenv(m_name.constData());
        }
    }

private:
    const QByteArray m_name;
    const bool m_wasSet;
    const QByteArray m_previous;
    bool m_restored = false;
};

// The variables that choose the user's language, in the order gettext looks at them; an empty one
// is unset.
struct LanguageEnvironment
{
    QByteArray language, lcAll, lcMessages, lang;
};

inline void applyLanguageEnvironment(const LanguageEnvironment &e)
{
    const auto set = [](const char *name, const QByteArray &value) {
        if (value.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    };
    set("LANGUAGE", e.language);
    set("LC_ALL", e.lcAll);
    set("LC_MESSAGES", e.lcMessages);
    set("LANG", e.lang);
}
