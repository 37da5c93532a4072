#pragma once

#include "dovra/collection.h"
#include "dovra/item.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QStringList>

#include <functional>

class MessageBar;
class MessageListModel;
class QAction;
class QDBusPendingCall;
class SnoozeAgentProxy;
class SnoozeScheduleProxy;
class QLabel;
class QMenu;
class QStandardItem;
class QStandardItemModel;
class QTextEdit;
class QTextToSpeech;
class QTimer;
class QToolButton;
class QTreeView;
class ReaderSettings;

// The mail client's main window: the store's collections on the left ("Snoozed" among them), the
// messages of the chosen one, and the chosen message below as text (its content comes from anyone
// and is never read as markup), quoted lines coloured and sized as missivorc asks. A message is
// snoozed from the "Snooze" button, the Message menu or the list's context menu; the agent is
// asked without waiting for it. What went wrong stays in a message bar above the list, with Retry
// where trying again can help; what went well is said in the status bar for a few seconds, with
// Undo.
class MissivoWindow : public QMainWindow
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit MissivoWindow(QWidget *parent = nullptr);
    ~MissivoWindow() override;

    // What "now" is for the snooze times; the system clock unless set.
    void setClock(Clock clock);

    // Shows and raises the window with that message selected, in its own collection.
    // messageShown() tells how it went.
    void showMessage(Dovra::Item::Id itemId);

    Dovra::Collection::Id currentCollection() const;
    // Chooses a collection as a click in the tree would; false when the tree does not hold it.
    bool selectCollection(Dovra::Collection::Id id);
    Dovra::Item::Id selectedItem() const;
    // Selects a listed message; false when the list does not hold it.
    bool selectItem(Dovra::Item::Id id);

    MessageListModel *messageModel() const { return m_messages; }
    QMenu *snoozeMenu() const { return m_snoozeMenu; }
    // What a reply does to the snooze chosen next: the check items "Remind me if no reply" and
    // "Keep snoozed if a reply comes"; the names the agent takes ("ifNoReply", "keepOnReply").
    QStringList replyModes() const;
    MessageBar *messageBar() const { return m_messageBar; }
    ReaderSettings *settings() const { return m_settings; }
    // What the status bar says of the last thing that went well; empty once it has expired.
    QString statusText() const;
    // How long a success stays in the status bar; a few seconds unless set.
    void setStatusTimeout(int ms);

Q_SIGNALS:
    void messageShown(Dovra::Item::Id itemId, bool found);
    // The agent answered a call of this window (or could not be reached); the text is what the
    // status bar (on success) or the message bar (on failure) shows.
    void agentCallFinished(const QString &method, bool ok, const QString &text);
    // A message is being read aloud, with the text given to the speech engine; empty when no
    // engine is installed to read it.
    void readAloudStarted(const QString &text);
    // The collections were listed (again).
    void collectionsLoaded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Preset
    {
        QAction *action;
        QString parserName; // as missivo snooze takes it
    };

    void buildActions();
    void reloadCollections();
    void collectionsFetched(class VJob *job);
    void collectionChosen();
    void messageChosen();
    void listLoaded();
    void updateActions();
    void updatePresetTimes();
    void updatePreview();
    void applySettings();
    void readAloud(bool asked);
    void showError(const QString &text, const QString &topic = QString(), std::function<void()> retry = {});
    // Says what went well, the time first; the subject, in quotes, is cut short with "…" when the
    // whole does not fit.
    using SuccessText = std::function<QString(const QString &quotedSubject)>;
    void showSuccess(const SuccessText &text, const QString &subject, std::function<void()> undo);
    void layoutStatus();
    void clearSuccess();
    void settlePending(bool listingDone);

    QDateTime presetTime(const QString &parserName) const;
    void snoozeSelected(const QDateTime &wakeUp);
    void clearReplyModes();
    void snoozeAgain(qint64 id, const QString &subject, const QDateTime &until, const QVariantList &mail);
    void pickDateTime();
    void restoreSelected(const QString &method);
    // What the status bar says when the call fails, given the reason.
    using FailureText = std::function<QString(const QString &reason)>;
    // send makes the call of that method (again, for a retry) through m_agent.
    void callAgent(const QString &method, const std::function<QDBusPendingCall()> &send,
                   const QString &subject, const SuccessText &doneText, const FailureText &failedText,
                   std::function<void()> undo = {});

    Clock m_clock;
    SnoozeAgentProxy *m_agent;
    SnoozeScheduleProxy *m_schedule;
    QTreeView *m_collectionView;
    QStandardItemModel *m_collections;
    QHash<Dovra::Collection::Id, QStandardItem *> m_collectionItems;
    QTreeView *m_messageView;
    MessageListModel *m_messages;
    QTextEdit *m_preview;
    MessageBar *m_messageBar;
    ReaderSettings *m_settings;
    QTextToSpeech *m_speech = nullptr;
    QLabel *m_statusLabel;
    QToolButton *m_undoButton;
    QTimer *m_statusExpiry;
    QString m_statusSubject;
    SuccessText m_statusText;
    std::function<void()> m_undo;
    QToolButton *m_snoozeButton;
    QMenu *m_snoozeMenu;
    QList<Preset> m_presets;
    QAction *m_pickAction = nullptr;
    QAction *m_ifNoReplyAction = nullptr;
    QAction *m_keepOnReplyAction = nullptr;
    // The message the reply options were chosen for.
    Dovra::Item::Id m_modesFor = -1;
    QAction *m_unsnoozeAction = nullptr;
    QAction *m_wakeUpAction = nullptr;
    QAction *m_snoozeShortcut = nullptr;
    QAction *m_showSnoozedAction = nullptr;
    QAction *m_readAloudAction = nullptr;
    Dovra::Item::Id m_spokenItem = -1;
    bool m_noEngineSaid = false;

    Dovra::Item::Id m_selected = -1;
    // What showMessage() still waits for: the collection tree, then the listing.
    Dovra::Collection::Id m_pendingCollection = -1;
    Dovra::Item::Id m_pendingItem = -1;
    bool m_collectionsLoading = false;
};
