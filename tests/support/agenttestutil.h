#pragma once

// The set-up that the tests of the agent program share: the private store and notification
// server they start from, the program started on a fresh schedule, its online state, and what it
// keeps in "lullkeeperrc".

#include <QString>

#include <optional>

class DovraTestServer;
class LullkeeperProcess;
class RecordingNotificationServer;

namespace AgentTestUtil {

// The agent's configuration file in the test's configuration folder.
QString configPath();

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

} // namespace AgentTestUtil
