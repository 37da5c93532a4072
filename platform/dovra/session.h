#pragma once

#include <QByteArray>
#include <QObject>

namespace Dovra {

// The identity under which jobs make changes. The store passes it along with every change notice,
// so that a Monitor can leave out what its own process did.
class Session : public QObject
{
    Q_OBJECT
public:
    // An empty id picks a unique one (program name, process id and a random part).
    explicit Session(const QByteArray &sessionId = QByteArray(), QObject *parent = nullptr);
    ~Session() override;

    QByteArray sessionId() const;

    // One per process; the session of every job that was not given another.
    static Session *defaultSession();

private:
    QByteArray m_id;
};

} // namespace Dovra
