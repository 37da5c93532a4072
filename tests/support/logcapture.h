#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Records the log messages of one category (or all, when the category is empty) while it lives,
// and still hands every message on to the handler that was installed before it.
// Captures nest: the innermost one records first and forwards to the outer one.
class LogCapture
{
public:
    struct Entry
    {
        QString category;
        QtMsgType level;
        QString text;
    };

    explicit LogCapture(const QString &category = QString());
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Entry> entries() const;
    QStringList messages(QtMsgType level) const;
    // True when some recorded message of that level contains the text.
    bool contains(QtMsgType level, const QString &text) const;
    int count(QtMsgType level) const;
    void clear();

    // Whether messages are still passed on to the previous handler (default true).
    void setForwarding(bool forward) { m_forward = forward; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QString m_category;
    QList<Entry> m_entries;
    QtMessageHandler m_previous = nullptr;
    LogCapture *m_outer = nullptr;
    bool m_forward = true;
};
