#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QtGlobal>

class RecordingMissivo;

// The recording mail client on a connection of its own, served by a thread of its own, so that a
// caller on the main thread that blocks on the bus (the show-message job waits for the client's
// answers) is still answered.
class ThreadedMissivo : public QObject
{
    Q_OBJECT
public:
    explicit ThreadedMissivo(QObject *parent = nullptr);
    ~ThreadedMissivo() override;

    bool start(bool exportObject = true, bool failShowMail = false);
    void stop();
    QList<qint64> shownMails() const;

private:
    QThread m_thread;
    QString m_connectionName;
    RecordingMissivo *m_missivo = nullptr;
};
