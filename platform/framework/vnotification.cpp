#include "vnotification.h"

#include "vconfigdocument.h"
#include "vframework_debug.h"
#include "vinstalllocation.h"
#include "vlanguages.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <climits>
#include <memory>
#include <utility>

namespace {

// Body markup is read as XML by most servers, and XML cannot carry most control characters: one
// of them in a subject would make the whole body unreadable. They show as the replacement character.
QString escapedForMarkup(const QString &text)
{
    QString out = text.toHtmlEscaped();
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xfffe || u == 0xffff)
            c = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// A server that does not answer at all must not keep the notification open for long.
constexpr int CallTimeoutMs = 10000;
// Long enough for a desktop that is still starting, or a notification daemon that is being
// restarted; a notification that comes later than that is no longer news.
constexpr std::chrono::minutes DefaultServerWait{10};

// The component's event declarations: a small INI file read as it is, without QSettings, whose
// value syntax would turn "a, b" into a list.
class NotifyConfig
{
public:
    explicit NotifyConfig(const QString &component)
    {
        const QString relative = QStringLiteral("vnotifications/") + component + QStringLiteral(".notifyrc");
        m_path = VInstallLocation::locate(relative);
        if (m_path.isEmpty()) {
            return;
        }
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qCWarning(vnotificationLog).noquote() << "Cannot read" << m_path << file.errorString();
            m_path.clear();
            return;
        }
        QString group;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString &raw : lines) {
            const QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) {
                continue;
            }
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
                group = line.mid(1, line.size() - 2).trimmed();
                m_groups[group]; // a declared group exists even when empty
                continue;
            }
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals <= 0) {
                continue;
            }
            // Values are escaped as in every configuration file of ours.
            m_groups[group].insert(line.left(equals).trimmed(),
                                   VConfigDocument::unescape(line.mid(equals + 1).trimmed()));
        }
    }

    bool found() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    bool hasGroup(const QString &group) const { return m_groups.contains(group); }

    QString value(const QString &group, const QString &key, const QStringList &languages) const
    {
        const auto it = m_groups.constFind(group);
        if (it == m_groups.constEnd()) {
            return QString();
        }
        for (const QString &language : languages) {
            const QString localized = it->value(key + QLatin1Char('[') + language + QLatin1Char(']'));
            if (!localized.isEmpty()) {
                return localized;
            }
        }
        return it->value(key);
    }

private:
    QString m_path;
    QHash<QString, QHash<QString, QString>> m_groups;
};

// The declarations of a component as last read. A burst of notifications (a thousand messages due
// at once) would otherwise look for, read and parse the file once each; a file changed or put in
// place meanwhile is seen within a second.
std::shared_ptr<const NotifyConfig> notifyConfig(const QString &component)
{
    struct Cached
    {
        std::shared_ptr<const NotifyConfig> config;
        QString path;
        QDateTime modified;
        qint64 size = -1;
        QElapsedTimer checked;
    };
    constexpr qint64 RecheckMs = 1000;
    thread_local QHash<QString, Cached> cache;
    Cached &cached = cache[component];
    if (cached.config && cached.checked.isValid() && cached.checked.elapsed() < RecheckMs) {
        return cached.config;
    }
    const QString path =
        VInstallLocation::locate(QStringLiteral("vnotifications/") + component + QStringLiteral(".notifyrc"));
    const QFileInfo info(path);
    const QDateTime modified = path.isEmpty() ? QDateTime() : info.lastModified();
    const qint64 size = path.isEmpty() ? -1 : info.size();
    if (!cached.config || path != cached.path || modified != cached.modified || size != cached.size) {
        cached.config = std::make_shared<const NotifyConfig>(component);
        cached.path = path;
        cached.modified = modified;
        cached.size = size;
    }
    cached.checked.start();
    return cached.config;
}

bool meansNoServer(QDBusError::ErrorType type)
{
    switch (type) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::NoNetwork:
        return true;
    default:
        return false;
    }
}

// Nobody received the call: no connection owns the name, and none could be started for it. A call
// that timed out or lost its server on the way may have been shown, and is not sent again.
bool meansNameUnowned(const QDBusError &error)
{
    return error.type() == QDBusError::ServiceUnknown ||
           error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           error.name().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

// What a call sent to a server's own connection gets when that connection no longer serves
// notifications: it left, or it gave up the name and its object.
bool meansServerMoved(QDBusError::ErrorType type)
{
    switch (type) {
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return true;
    default:
        return meansNoServer(type);
    }
}
} // namespace

// One listener for the server's signals, shared by all notifications of the process, so that a
// signal is matched to its notification by sender and identifier rather than broadcast to each.
class VNotificationDispatcher : public QObject
{
    Q_OBJECT
public:
    static VNotificationDispatcher *instance()
    {
        if (!s_instance && QCoreApplication::instance()) {
            s_instance = new VNotificationDispatcher(QCoreApplication::instance());
        }
        return s_instance;
    }
    // The one there is, without making one: none while the application is going.
    static VNotificationDispatcher *existing() { return s_instance; }

    ~VNotificationDispatcher() override
    {
        // Notifications still shown when the application goes have no owner but this list: free
        // them, and leave them on screen until the server drops them, as before. So are those
        // that still wait for a server.
        QSet<VNotification *> left;
        for (const auto &byId : std::as_const(m_shown)) {
            for (VNotification *notification : byId) {
                left.insert(notification);
            }
        }
        left.unite(m_late);
        left.unite(m_sending);
        m_shown.clear();
        m_late.clear();
        m_sending.clear();
        for (VNotification *notification : std::as_const(left)) {
            notification->m_state = VNotification::State::Closed;
            delete notification;
        }
    }

    // Notifications that were closed for want of a server and live on to be sent late.
    void addLate(VNotification *notification) { m_late.insert(notification); }
    // Notifications that have been sent, or are being sent: one still waiting for an answer when the
    // application goes has no owner but this list.
    void addSending(VNotification *notification) { m_sending.insert(notification); }
    void removeSending(VNotification *notification) { m_sending.remove(notification); }
    void removeLate(VNotification *notification) { m_late.remove(notification); }

    // Whether the bus has announced a server since this listener started; a server that was there
    // from the start is not announced.
    bool serverAnnounced() const { return m_ownerKnown && !m_owner.isEmpty(); }

    void add(VNotification *notification)
    {
        m_shown[notification->m_server].insert(notification->m_id, notification);
    }

    // The capabilities of the server that owns the name now, when known. A server announces them
    // once for its life, so asking before every notification only adds a round trip, which queues
    // behind whatever else the process is busy with.
    bool knownCapabilities(QString *owner, bool *bodyMarkup) const
    {
        if (m_capabilityOwner.isEmpty()) {
            return false;
        }
        *owner = m_capabilityOwner;
        *bodyMarkup = m_bodyMarkup;
        return true;
    }

    // The server did not take a notification: what is known of it no longer holds.
    void forgetCapabilities(const QString &owner)
    {
        if (owner == m_capabilityOwner) {
            m_capabilityOwner.clear();
        }
    }

    void prepare()
    {
        if (m_capabilityOwner.isEmpty() && !m_asking) {
            ask();
        }
    }

    // Asks the server for its capabilities and hands the answer to the notification. Notifications
    // that ask while a question is under way share its answer.
    void askCapabilities(VNotification *notification)
    {
        if (!m_asking) {
            ask();
        }
        m_asking->append(notification);
    }

    void remove(VNotification *notification)
    {
        auto it = m_shown.find(notification->m_server);
        if (it == m_shown.end()) {
            return;
        }
        const auto entry = it->constFind(notification->m_id);
        if (entry != it->constEnd() && entry.value() == notification) {
            it->erase(entry);
        }
        if (it->isEmpty()) {
            m_shown.erase(it);
        }
    }

private Q_SLOTS:
    void slotActionInvoked(uint id, const QString &key, const QDBusMessage &message)
    {
        if (VNotification *notification = find(message.service(), id)) {
            notification->actionInvoked(key);
        }
    }

    void slotNotificationClosed(uint id, uint reason, const QDBusMessage &message)
    {
        if (VNotification *notification = find(message.service(), id)) {
            notification->serverClosed(reason);
        }
    }

    void slotOwnerChanged(const QString &, const QString &oldOwner, const QString &newOwner)
    {
        m_owner = newOwner;
        m_ownerKnown = true;
        // Another server has capabilities of its own: the next notification asks it.
        if (m_capabilityOwner != newOwner) {
            m_capabilityOwner.clear();
        }
        // The server went away (or was replaced): what it showed is gone with it.
        const QList<VNotification *> gone = m_shown.value(oldOwner).values();
        for (VNotification *notification : gone) {
            notification->serverGone();
        }
        if (newOwner.isEmpty()) {
            return;
        }
        const QList<VNotification *> late = m_late.values();
        for (VNotification *notification : late) {
            // Each one may end another's wait (a closed() handler closing it).
            if (m_late.contains(notification)) {
                notification->serverAppeared();
            }
        }
    }

private:
    explicit VNotificationDispatcher(QObject *parent)
        : QObject(parent)
        , m_watcher(Service, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange)
    {
        // Any sender: the reply to Notify tells which one counts. Matching on the well-known name
        // would make Qt look its owner up with a blocking call.
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                    SLOT(slotActionInvoked(uint, QString, QDBusMessage)));
        bus.connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this,
                    SLOT(slotNotificationClosed(uint, uint, QDBusMessage)));
        connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &VNotificationDispatcher::slotOwnerChanged);
    }

    VNotification *find(const QString &server, uint id) const
    {
        const auto it = m_shown.constFind(server);
        return it == m_shown.constEnd() ? nullptr : it->value(id);
    }

    using Waiting = QList<QPointer<VNotification>>;

    void ask()
    {
        auto waiting = std::make_shared<Waiting>();
        m_asking = waiting;
        const QDBusMessage call =
            QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
        auto *watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, CallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, waiting](QDBusPendingCallWatcher *w) { answered(w, *waiting); });
    }

    void answered(QDBusPendingCallWatcher *watcher, const Waiting &waiting)
    {
        watcher->deleteLater();
        if (m_asking.get() == &waiting) {
            m_asking.reset();
        }
        const QDBusMessage reply = watcher->reply();
        // Kept only when it comes from the name's owner as last announced: an answer that crossed
        // a change of owner may be the old server's.
        if (reply.type() == QDBusMessage::ReplyMessage && (!m_ownerKnown || reply.service() == m_owner)) {
            m_capabilityOwner = reply.service();
            m_bodyMarkup = reply.arguments().value(0).toStringList().contains(QLatin1String("body-markup"));
        }
        for (const QPointer<VNotification> &notification : waiting) {
            if (notification) {
                notification->capabilitiesReceived(*watcher);
            }
        }
    }

    QDBusServiceWatcher m_watcher;
    QHash<QString, QHash<uint, VNotification *>> m_shown;
    QSet<VNotification *> m_late;
    QSet<VNotification *> m_sending;
    static inline QPointer<VNotificationDispatcher> s_instance;
    // The name's owner as the bus last announced it; not known before the first change.
    QString m_owner;
    bool m_ownerKnown = false;
    // Unique name of the server whose capabilities are known; empty when none are.
    QString m_capabilityOwner;
    bool m_bodyMarkup = false;
    std::shared_ptr<Waiting> m_asking;
};

VNotification::VNotification(const QString &eventId, NotificationFlags flags, QObject *parent)
    : QObject(parent)
    , m_eventId(eventId)
    , m_flags(flags)
{}

VNotification::VNotification(const QString &eventId, int flags, QObject *parent)
    : VNotification(eventId, NotificationFlags(flags), parent)
{}

VNotification::~VNotification()
{
    VNotificationDispatcher *dispatcher =
        m_state == State::Shown || m_late ? VNotificationDispatcher::instance() : nullptr;
    if (m_state == State::Shown) {
        if (dispatcher) {
            dispatcher->remove(this);
        }
        withdraw();
    }
    if (m_late && dispatcher) {
        dispatcher->removeLate(this);
    }
    if (m_sent) {
        if (VNotificationDispatcher *existing = VNotificationDispatcher::existing()) {
            existing->removeSending(this);
        }
    }
}

std::chrono::milliseconds VNotification::serverWaitLimit()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("VFRAMEWORK_NOTIFICATION_WAIT_MS", &ok);
    if (ok && ms >= 0) {
        return std::chrono::milliseconds(ms);
    }
    return DefaultServerWait;
}

QString VNotification::componentName() const
{
    return m_componentName.isEmpty() ? QCoreApplication::applicationName() : m_componentName;
}

void VNotification::setHint(const QString &key, const QVariant &value)
{
    if (value.isValid()) {
        m_hints.insert(key, value);
    } else {
        m_hints.remove(key);
    }
}

VNotificationAction *VNotification::addAction(const QString &label)
{
    auto *action = new VNotificationAction(QString::number(m_actions.size() + 1), label, this);
    m_actions.append(action);
    return action;
}

void VNotification::prepareServer()
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        return;
    }
    if (VNotificationDispatcher *dispatcher = VNotificationDispatcher::instance()) {
        dispatcher->prepare();
    }
}

void VNotification::sendEvent()
{
    // A late notification was closed for its owner already; it is sent when a server comes.
    if (m_state == State::Closed || m_late) {
        qCWarning(vnotificationLog).noquote() << "Notification" << m_eventId << "is already closed";
        return;
    }
    if (m_pendingCall) {
        m_resendWanted = true;
        return;
    }
    if (!VNotificationDispatcher::instance() || !QDBusConnection::sessionBus().isConnected()) {
        qCWarning(vnotificationLog).noquote() << "No session bus for the notification" << m_eventId;
        finish();
        return;
    }
    if (m_state == State::Idle) {
        m_state = State::Sending;
    }
    send();
}

void VNotification::send()
{
    m_pendingCall = true;
    VNotificationDispatcher *dispatcher = VNotificationDispatcher::instance();
    if (!m_sent) {
        m_sent = true;
        dispatcher->addSending(this);
    }
    QString owner;
    bool bodyMarkup = false;
    if (dispatcher->knownCapabilities(&owner, &bodyMarkup)) {
        // Sent to that very server, so that the text is escaped for the one that shows it.
        sendNotify(bodyMarkup, owner);
        return;
    }
    dispatcher->askCapabilities(this);
}

void VNotification::capabilitiesReceived(const QDBusPendingCall &call)
{
    if (m_state == State::Closed) {
        // Closed before anything was shown.
        m_pendingCall = false;
        deleteLater();
        return;
    }
    const QDBusPendingReply<QStringList> reply = call;
    bool bodyMarkup = false;
    if (reply.isError()) {
        if (m_waitsForServer && meansNameUnowned(reply.error())) {
            m_pendingCall = false;
            waitForServer();
            return;
        }
        if (meansNoServer(reply.error().type())) {
            qCWarning(vnotificationLog).noquote()
                << "No notification server answers:" << reply.error().message();
            m_pendingCall = false;
            finish();
            return;
        }
        // A server without capabilities is still a server; it gets plain text.
        qCDebug(vnotificationLog).noquote() << "GetCapabilities failed:" << reply.error().message();
    } else {
        bodyMarkup = reply.value().contains(QLatin1String("body-markup"));
    }
    sendNotify(bodyMarkup, QString());
}

void VNotification::sendNotify(bool bodyMarkup, const QString &knownServer)
{
    const QString component = componentName();
    const std::shared_ptr<const NotifyConfig> declared = notifyConfig(component);
    const NotifyConfig &config = *declared;
    const QStringList languages = VLanguages::userLanguages();
    const QString eventGroup = QStringLiteral("Event/") + m_eventId;
    if (!config.found()) {
        qCWarning(vnotificationLog).noquote() << "No notification configuration for" << component << "- event"
                                              << m_eventId << "is not declared";
    } else if (!config.hasGroup(eventGroup)) {
        qCWarning(vnotificationLog).noquote()
            << "Event" << m_eventId << "is not declared in" << config.path();
    }

    QString appName = config.value(QStringLiteral("Global"), QStringLiteral("Name"), languages);
    if (appName.isEmpty()) {
        appName = component;
    }
    QString icon = m_iconName;
    if (icon.isEmpty()) {
        icon = config.value(eventGroup, QStringLiteral("IconName"), languages);
    }
    if (icon.isEmpty()) {
        icon = config.value(QStringLiteral("Global"), QStringLiteral("IconName"), languages);
    }
    QString summary = m_title;
    if (summary.isEmpty()) {
        summary = config.value(eventGroup, QStringLiteral("Name"), languages);
    }
    // With markup on, a subject such as "<b>Sale</b> & more" must show as it is written.
    const QString body = bodyMarkup ? escapedForMarkup(m_text) : m_text;

    QStringList actions;
    for (const VNotificationAction *action : std::as_const(m_actions)) {
        actions << action->id() << action->label();
    }

    QVariantMap hints = m_hints;
    hints.insert(QStringLiteral("x-vetra-component"), component);
    hints.insert(QStringLiteral("x-vetra-event"), m_eventId);
    const QString desktopEntry = config.value(QStringLiteral("Global"), QStringLiteral("DesktopEntry"), {});
    if (!desktopEntry.isEmpty()) {
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    }
    const QString urgency = config.value(eventGroup, QStringLiteral("Urgency"), {}).toLower();
    if (urgency == QLatin1String("low") || urgency == QLatin1String("normal") ||
        urgency == QLatin1String("critical")) {
        const uchar level = urgency == QLatin1String("low") ? 0 : urgency == QLatin1String("normal") ? 1 : 2;
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(level));
    }

    const int expireTimeout = (m_flags & Persistent) ? 0 : -1;
    const uint replacesId = m_state == State::Shown ? m_id : 0;

    QDBusMessage call = QDBusMessage::createMethodCall(knownServer.isEmpty() ? Service : knownServer, Path,
                                                       Interface, QStringLiteral("Notify"));
    call << appName << replacesId << icon << summary << body << actions << hints << expireTimeout;
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, knownServer](QDBusPendingCallWatcher *w) { notifyReplied(w, knownServer); });
}

void VNotification::notifyReplied(QDBusPendingCallWatcher *watcher, const QString &knownServer)
{
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError() && !knownServer.isEmpty() && m_state != State::Closed &&
        meansServerMoved(reply.error().type())) {
        // The server it was meant for is gone or no longer serves: ask whoever owns the name now.
        qCDebug(vnotificationLog).noquote()
            << "Server" << knownServer << "did not take the notification:" << reply.error().message();
        if (VNotificationDispatcher *dispatcher = VNotificationDispatcher::instance()) {
            dispatcher->forgetCapabilities(knownServer);
            dispatcher->askCapabilities(this);
            return;
        }
    }
    m_pendingCall = false;
    if (reply.isError()) {
        if (m_state == State::Closed) {
            deleteLater();
            return;
        }
        // The server left between the two calls; one that replaces a shown notification is not
        // waited for, the one it replaces went with its server.
        if (m_waitsForServer && m_state != State::Shown && meansNameUnowned(reply.error())) {
            waitForServer();
            return;
        }
        qCWarning(vnotificationLog).noquote()
            << "Notify failed for" << m_eventId << ":" << reply.error().message();
        if (m_state == State::Shown) {
            withdraw();
        }
        finish();
        return;
    }

    VNotificationDispatcher *dispatcher = VNotificationDispatcher::instance();
    if (m_state == State::Shown && dispatcher) {
        dispatcher->remove(this);
    }
    m_id = reply.value();
    m_server = watcher->reply().service();
    if (m_state == State::Closed) {
        // Closed while the server was still answering: take it back.
        withdraw();
        deleteLater();
        return;
    }
    m_state = State::Shown;
    if (m_waitTimer) {
        m_waitTimer->stop();
    }
    if (dispatcher) {
        dispatcher->add(this);
    }
    settle();
    if (m_resendWanted) {
        m_resendWanted = false;
        sendEvent();
    }
}

void VNotification::waitForServer()
{
    VNotificationDispatcher *dispatcher = VNotificationDispatcher::instance();
    if (!dispatcher) {
        finish();
        return;
    }
    m_state = State::Waiting;
    // What goes out late is the content as it is then.
    m_resendWanted = false;
    if (!m_late) {
        const std::chrono::milliseconds limit = serverWaitLimit();
        m_late = true;
        dispatcher->addLate(this);
        m_waitTimer = new QTimer(this);
        m_waitTimer->setSingleShot(true);
        m_waitTimer->setInterval(int(qMin<qint64>(limit.count(), INT_MAX)));
        connect(m_waitTimer, &QTimer::timeout, this, &VNotification::giveUp);
        m_waitTimer->start();
        qCInfo(vnotificationLog).noquote() << "No notification server on the bus: notification" << m_eventId
                                           << "waits up to" << limit.count() / 1000.0 << "s for one";
        QPointer<VNotification> self(this);
        Q_EMIT closed();
        if (!self || m_state != State::Waiting) {
            return;
        }
    } else if (!m_waitTimer->isActive()) {
        // The time ran out while the last try was under way.
        giveUp();
        return;
    }
    // A server that registered while the call that found none was under way has been announced
    // already, and will not be again.
    if (dispatcher->serverAnnounced()) {
        serverAppeared();
    }
}

void VNotification::serverAppeared()
{
    // Only one try at a time: a server that registers while one is under way gets the
    // notification from that try, or from the next one when it failed.
    if (m_state != State::Waiting) {
        return;
    }
    m_state = State::Sending;
    send();
}

void VNotification::giveUp()
{
    // A try under way when the time runs out decides by its answer.
    if (m_state != State::Waiting) {
        return;
    }
    qCWarning(vnotificationLog).noquote()
        << "No notification server appeared within" << m_waitTimer->interval() / 1000.0 << "s: notification"
        << m_eventId << "\"" + m_title + "\""
        << "is given up";
    finish();
}

void VNotification::close()
{
    switch (m_state) {
    case State::Closed:
        return;
    case State::Shown:
        withdraw();
        break;
    case State::Idle:
    case State::Sending:
    case State::Waiting:
        break;
    }
    finish();
}

void VNotification::serverClosed(uint reason)
{
    qCDebug(vnotificationLog).noquote() << "Notification" << m_id << "closed by the server, reason" << reason;
    finish();
}

void VNotification::actionInvoked(const QString &key)
{
    VNotificationAction *picked = nullptr;
    for (VNotificationAction *action : std::as_const(m_actions)) {
        if (action->id() == key) {
            picked = action;
            break;
        }
    }
    if (!picked) {
        qCDebug(vnotificationLog).noquote() << "Unknown action" << key << "for notification" << m_id;
        return;
    }
    QPointer<VNotification> self(this);
    Q_EMIT picked->activated();
    // Using an action ends the notification, whether or not the server removes it by itself.
    if (self) {
        close();
    }
}

void VNotification::serverGone()
{
    finish();
}

void VNotification::withdraw()
{
    if (m_id == 0 || m_server.isEmpty() || !QCoreApplication::instance()) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(m_server, Path, Interface, QStringLiteral("CloseNotification"));
    call << m_id;
    QDBusConnection::sessionBus().send(call);
}

void VNotification::settle()
{
    if (!std::exchange(m_settled, true)) {
        Q_EMIT settled();
    }
}

void VNotification::finish()
{
    if (m_state == State::Closed) {
        return;
    }
    if (m_state == State::Shown) {
        if (VNotificationDispatcher *dispatcher = VNotificationDispatcher::instance()) {
            dispatcher->remove(this);
        }
    }
    m_state = State::Closed;
    if (m_waitTimer) {
        m_waitTimer->stop();
    }
    QPointer<VNotification> self(this);
    settle();
    // A late notification told its owner when it found no server.
    if (self && !m_late) {
        Q_EMIT closed();
    }
    // With a call under way the answer still comes here; the object goes once it has.
    if (self && !m_pendingCall) {
        deleteLater();
    }
}

#include "vnotification.moc"
