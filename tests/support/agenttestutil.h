#pragma once

// The set-up that the tests of the agent program share: the private store and notification
// server they start from, the program started on a fresh schedule, its online state, and what it
// keeps in "lullkeeperrc".

#include "tests/support/dovratestserver.h"
#include "tests/support/lullkeeperprocess.h"
#include "tests/support/recordingnotificationserver.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace AgentTestUtil {

// The agent's configuration file in the test's configuration folder.
QString configPath();

// The record groups as they are on disk, not as this process's shared object shows them.
QStringList recordGroupsOnDisk();

// Starts the store and the notification server and finds the store's inbox. False, with *error
// saying which did not come up, when one of them failed.
bool startStore(DovraTestServer &server, RecordingNotificationServer &notifications, qint64 *inbox,
                QString *error);

// Starts the agent program on an empty schedule and waits until the store runs it and has listed
// its "Snoozed" folder: the folder's identifier, or -1 (with *error) when that did not happen.
qint64 startAgentFresh(LullkeeperProcess &agent, QString *error);

// The identifier of "Snoozed" as the agent stored it, read from disk (-1 when none).
qint64 storedCollectionId();

// The store's online switch of the running agent, through its control object.
bool setAgentOnline(bool online);
// Nothing when the agent did not answer.
std::optional<bool> agentIsOnline();

// Whether the running agent has the message in its schedule.
bool isScheduled(qint64 itemId);

// The "wakeUpOnReply" setting written to the agent's file; an invalid value removes it.
void setWakeUpOnReply(const QVariant &value);

// The agent keeps the time of a snooze to the millisecond and the store the arrival of a reply;
// one meant to come after the snooze waits for the next second, well clear of it.
void waitForNextSecond();

// The real agent on the real store, messages arriving in the inbox as any mail would: the fixture
// of the tests of what replies do to snoozes. A test derives from it beside QObject and calls
// start() from its initTestCase(), beginCase() from init() and endCase() from cleanup().
class MailArrivalFixture
{
protected:
    // What the store holds of one message.
    struct Stored
    {
        bool snoozed = false;
        bool seen = false;
        bool linked = false; // into "Snoozed"
        QDateTime wakeUp;    // of its snooze mark
    };

    // Starts the store, the notification server and the agent on an empty schedule; fails the
    // test, saying which did not come up, when one of them did not.
    void start();
    // No notification left from an earlier case, and a serial of its own for the case's names.
    void beginCase();
    // The setting a case changed is gone before the next.
    void endCase();

    // A message arrives in the inbox, read already; its identifier, or -1.
    qint64 add(const QByteArray &bytes) const;
    Stored stored(qint64 id) const;
    // Whether the store shows the message snoozed (marked and linked) within ten seconds.
    bool snoozedInStore(qint64 id) const;
    // The notifications about the message of that subject: those whose text begins with it.
    QList<RecordingNotificationServer::Notification> notificationsFor(const QByteArray &subject) const;
    // Not told of, still in the schedule, and marked and linked in the store.
    void verifyAsleep(qint64 id, const QByteArray &subject) const;

    DovraTestServer m_server;
    RecordingNotificationServer m_notifications;
    LullkeeperProcess m_agent;
    qint64 m_inbox = -1;
    qint64 m_snoozed = -1; // the agent's "Snoozed"
    int m_serial = 0;
};

} // namespace AgentTestUtil
