#pragma once

#include <QDBusContext>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class MissivoWindow;
class VJob;

// The mail client's face on the session bus: owns "org.vetra.missivo" and shows the messages it is
// asked to show in its main window, or as text on standard output when there is no display. The
// window appears only when asked for: the bus starts the service whenever someone calls it.
class MissivoService : public QObject, protected QDBusContext
{
    Q_OBJECT
    // The same name as MissivoAddress::interfaceName(): the meta-object takes only a literal.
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
    // Shows and raises the main window; refused when there is no display to show it on.
    Q_SCRIPTABLE void showWindow();

public:
    // The main window, made on first use; null when the output is text.
    MissivoWindow *window();

Q_SIGNALS:
    // For the program itself: a request was handled, shown or not.
    void mailHandled(qint64 itemId, bool shown);

private:
    void handleItemFetched(qint64 itemId, VJob *job);

    Output m_output;
    QPointer<MissivoWindow> m_window;
    QString m_error;
};
