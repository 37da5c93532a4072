#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

class VJob;

// The mail client's face on the session bus: owns "org.vetra.missivo" and shows the messages it is
// asked to show, in a small window, or as text on standard output when there is no display.
class MissivoService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vetra.missivo.missivo")
public:
    enum class Output { Window, Text };

    explicit MissivoService(Output output, QObject *parent = nullptr);
    ~MissivoService() override;

    static QString serviceName();
    static QString objectPath();

    // Exports the object and takes the name; false (with errorString()) when either fails.
    bool registerOnBus();
    QString errorString() const { return m_error; }

public Q_SLOTS:
    // Answers at once; the message is looked up in the store afterwards.
    Q_SCRIPTABLE void showMail(qint64 itemId);

Q_SIGNALS:
    // For the program itself: a request was handled, shown or not.
    void mailHandled(qint64 itemId, bool shown);

private:
    void slotItemFetched(qint64 itemId, VJob *job);

    Output m_output;
    QString m_error;
};
