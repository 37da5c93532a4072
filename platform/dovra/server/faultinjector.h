#pragma once

#include <QDBusContext>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// Makes chosen store calls fail or answer late, for tests. Exported only with --testing.
class FaultInjector : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Dovra.Testing")
public:
    struct Fault
    {
        enum Kind { None, Fail, Delay } kind = None;
        QString text;
        int delayMs = 0;
    };

    explicit FaultInjector(QObject *parent = nullptr);
    ~FaultInjector() override;

    static QStringList operations();

    // The fault armed for the next call of that operation, used up by this call.
    Fault take(const QString &operation);

public Q_SLOTS:
    Q_SCRIPTABLE void failNext(const QString &operation, int count, const QString &text);
    Q_SCRIPTABLE void delayNext(const QString &operation, int count, int ms);
    Q_SCRIPTABLE void reset();

private:
    bool check(const QString &operation, int count);

    struct Armed
    {
        Fault fault;
        int remaining = 0;
    };
    QHash<QString, QList<Armed>> m_armed;
};
