/*
 * Records Qt log messages through one static handler that walks a linked list of live captures,
 * from the innermost outwards. Each constructor puts its object at the head of the list and each
 * destructor restores the head before it, so captures must end in the reverse order of their
 * creation, as scoped locals do. One lock covers the list and the recorded entries, and the
 * readers take it too.
 */
#include "logcapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <cstdio>

namespace {
// Messages may come from any thread; the capture chain is guarded by one lock.
QMutex s_lock;
LogCapture *s_innermost = nullptr;
} // namespace

LogCapture::LogCapture(const QString &category)
    : m_category(category)
{
    QMutexLocker locker(&s_lock);
    m_outer = s_innermost;
    s_innermost = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker locker(&s_lock);
    qInstallMessageHandler(m_previous);
    s_innermost = m_outer;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler original = nullptr;
    bool forward = true;
    {
        QMutexLocker locker(&s_lock);
        const QString category = QString::fromUtf8(context.category ? context.category : "default");
        // Inner captures saved this same handler as their m_previous, so calling that would come
        // back here. The loop serves the whole chain and takes only the outermost capture's saved
        // handler.
        for (LogCapture *c = s_innermost; c; c = c->m_outer) {
            if (c->m_category.isEmpty() || c->m_category == category)
                c->m_entries.append({category, type, message});
            // One capture with forwarding off silences the output for the whole chain, yet outer
            // captures still record.
            forward = forward && c->m_forward;
            if (!c->m_outer)
                original = c->m_previous;
        }
    }
    if (!forward)
        return;
    // Null when the last capture ended after this handler was entered but before it took the lock.
    if (original) {
        original(type, context, message);
    } else {
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        fflush(stderr);
    }
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker locker(&s_lock);
    return m_entries;
}

QStringList LogCapture::messages(QtMsgType level) const
{
    QMutexLocker locker(&s_lock);
    QStringList out;
    for (const Entry &e : m_entries) {
        if (e.level == level)
            out << e.text;
    }
    return out;
}

bool LogCapture::contains(QtMsgType level, const QString &text) const
{
    const QStringList texts = messages(level);
    for (const QString &t : texts) {
        if (t.contains(text))
            return true;
    }
    return false;
}

int LogCapture::count(QtMsgType level) const
{
    return messages(level).size();
}

void LogCapture::clear()
{
    QMutexLocker locker(&s_lock);
    m_entries.clear();
}
