#include "missivoservice.h"

#include "itemfetchjob.h"
#include "messageflags.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFormLayout>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace {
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
    std::fflush(stdout);
}

// Labels take their text literally: a subject is not markup.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setText(text);
    return label;
}

void showWindow(const Dovra::Item &item)
{
    auto *window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("messagewindow"));
    window->setWindowTitle(QStringLiteral("Missivo - message %1").arg(item.id()));
    auto *layout = new QFormLayout(window);
    layout->addRow(QStringLiteral("Subject:"), plainLabel(item.subject(), window));
    layout->addRow(QStringLiteral("From:"), plainLabel(item.from(), window));
    const bool read = item.hasFlag(Dovra::MessageFlags::Seen);
    layout->addRow(QStringLiteral("Status:"),
                   plainLabel(read ? QStringLiteral("read") : QStringLiteral("unread"), window));
    layout->addRow(QStringLiteral("Flags:"), plainLabel(flagsText(item.flags()), window));
    window->resize(420, window->sizeHint().height());
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace

MissivoService::MissivoService(Output output, QObject *parent)
    : QObject(parent)
    , m_output(output)
{}

MissivoService::~MissivoService() = default;

QString MissivoService::serviceName()
{
    return QStringLiteral("org.vetra.missivo");
}

QString MissivoService::objectPath()
{
    return QStringLiteral("/Missivo");
}

bool MissivoService::registerOnBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_error = QStringLiteral("no session bus: %1").arg(bus.lastError().message());
        return false;
    }
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots)) {
        m_error = QStringLiteral("cannot export %1").arg(objectPath());
        return false;
    }
    // The object comes first, so that a caller that sees the name can call it at once.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(serviceName(), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_error = reply.isValid() ? QStringLiteral("%1 is already taken").arg(serviceName())
                                  : reply.error().message();
        bus.unregisterObject(objectPath());
        return false;
    }
    return true;
}

void MissivoService::showMail(qint64 itemId)
{
    auto *job = new Dovra::ItemFetchJob(Dovra::Item(itemId), this);
    job->fetchScope().fetchFullPayload(true);
    connect(job, &VJob::result, this, [this, itemId](VJob *done) { slotItemFetched(itemId, done); });
}

void MissivoService::slotItemFetched(qint64 itemId, VJob *job)
{
    QString problem;
    Dovra::Item item;
    if (job->error()) {
        problem = job->errorString();
    } else {
        const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
        if (items.isEmpty()) {
            problem = QStringLiteral("no such message");
        } else {
            item = items.first();
        }
    }
    if (!problem.isEmpty()) {
        // Whoever asked is long gone; saying why is all there is to do.
        const QString text =
            QStringLiteral("Cannot show message %1: %2").arg(QString::number(itemId), problem);
        if (m_output == Output::Text) {
            printLine(text);
        } else {
            std::fprintf(stderr, "missivo: %s\n", qPrintable(text));
        }
        Q_EMIT mailHandled(itemId, false);
        return;
    }
    if (m_output == Output::Text) {
        printLine(QStringLiteral("Message %1").arg(item.id()));
        printLine(QStringLiteral("Subject: %1").arg(item.subject()));
        printLine(QStringLiteral("From: %1").arg(item.from()));
        printLine(QStringLiteral("Flags: %1").arg(flagsText(item.flags())));
    } else {
        showWindow(item);
    }
    Q_EMIT mailHandled(itemId, true);
}
