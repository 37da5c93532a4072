/*
 * Takes requests from the session bus to show a message or the main window. With a window,
 * showMail() hands the id over and the window's messageShown() is passed on as mailHandled(); in
 * text mode a fetch job reads the message and its details go to standard output, ending in the
 * same signal. Callers reach the object once registerOnBus() has succeeded.
 */
#include "missivoservice.h"

#include "letterkit/missivoaddress.h"
#include "missivoi18n.h"

#include "dovra/itemfetchjob.h"
#include "dovra/messageflags.h"
#include "missivowindow.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QStringList>

#include <algorithm>
#include <cstdio>

using MissivoI18n::i18nc;

namespace {
// Sorted, so that the same flags print the same line whatever order they are kept in.
QString flagsText(const Dovra::Item::Flags &flags)
{
    QStringList names;
    for (const QByteArray &flag : flags) {
        names.append(QString::fromLatin1(flag));
    }
    std::sort(names.begin(), names.end());
    return names.join(QLatin1Char(' '));
}

void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Standard output is buffered in blocks when it is a pipe or a file; flushing lets a reader
    // have the line at once.
    std::fflush(stdout);
}

} // namespace

MissivoService::MissivoService(Output output, QObject *parent)
    : QObject(parent)
    , m_output(output)
{}

MissivoService::~MissivoService()
{
    // The window has no parent to delete it. If it is gone already, the QPointer is null and this
    // does nothing.
    delete m_window;
}

MissivoWindow *MissivoService::window()
{
    if (m_output == Output::Text) {
        return nullptr;
    }
    // The QPointer turns null when the window is destroyed, so a later request makes a new one and
    // connects it again.
    if (!m_window) {
        m_window = new MissivoWindow;
        connect(m_window, &MissivoWindow::messageShown, this, &MissivoService::mailHandled);
    }
    return m_window;
}

void MissivoService::showWindow()
{
    MissivoWindow *shown = window();
    if (!shown) {
        // An error reply needs a bus call to answer; a direct call from within the program just
        // returns.
        if (calledFromDBus()) {
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("missivo runs without a display"));
        }
        return;
    }
    if (shown->isMinimized()) {
        // Clears the one bit, so a maximized window comes back maximized.
        shown->setWindowState(shown->windowState() & ~Qt::WindowMinimized);
    }
    shown->show();
    shown->raise();
    shown->activateWindow();
}

QString MissivoService::serviceName()
{
    return MissivoAddress::serviceName();
}

QString MissivoService::objectPath()
{
    return MissivoAddress::objectPath();
}

bool MissivoService::registerOnBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_error = i18nc("@info:shell", "there is no session bus: %1").arg(bus.lastError().message());
        return false;
    }
    // Exports showMail() and showWindow(), the slots marked scriptable; the rest of the class
    // stays off the bus.
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots)) {
        m_error = i18nc("@info:shell", "cannot offer the mail client's object on the session bus");
        return false;
    }
    // The object comes first, so that a caller that sees the name can call it at once.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(serviceName(), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // Without queueing, a name that is taken comes back as a valid reply with another value, while
    // a failed call gives an invalid one. The two get different texts.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_error = reply.isValid() ? i18nc("@info:shell", "another mail client already runs in this session")
                                  : reply.error().message();
        // Takes back the first step, so that a failure leaves nothing exported.
        bus.unregisterObject(objectPath());
        return false;
    }
    return true;
}

void MissivoService::showMail(qint64 itemId)
{
    if (MissivoWindow *shown = window()) {
        // The window looks the message up itself and says through messageShown() how it went.
        shown->showMessage(itemId);
        return;
    }
    // The bus call has returned by the time the job ends, so the outcome goes out as text and a
    // signal, not as a reply.
    auto *job = new Dovra::ItemFetchJob(Dovra::Item(itemId), this);
    job->fetchScope().fetchFullPayload(true);
    connect(job, &VJob::result, this, [this, itemId](VJob *done) { handleItemFetched(itemId, done); });
}

void MissivoService::handleItemFetched(qint64 itemId, VJob *job)
{
    QString problem;
    Dovra::Item item;
    if (job->error()) {
        problem = job->errorString();
    } else {
        const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
        // An id the store does not know may also come back as success with an empty list, and
        // first() must not be called on that.
        if (items.isEmpty()) {
            problem = i18nc("@info:shell", "there is no such message in the mail store");
        } else {
            item = items.first();
        }
    }
    if (!problem.isEmpty()) {
        // Whoever asked is long gone; saying why is all there is to do.
        const QString text =
            i18nc("@info:shell", "Cannot show message %1: %2").arg(QString::number(itemId), problem);
        printLine(text);
        // Sent on failure as well, so that a listener waiting for the request to end is not left
        // waiting.
        Q_EMIT mailHandled(itemId, false);
        return;
    }
    printLine(QStringLiteral("Message %1").arg(item.id()));
    printLine(QStringLiteral("Subject: %1").arg(item.subject()));
    printLine(QStringLiteral("From: %1").arg(item.from()));
    printLine(QStringLiteral("Flags: %1").arg(flagsText(item.flags())));
    Q_EMIT mailHandled(itemId, true);
}
