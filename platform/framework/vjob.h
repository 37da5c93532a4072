#pragma once

#include <QObject>
#include <QString>

// An asynchronous unit of work that reports once, through finished() and then result(), and by
// default deletes itself afterwards.
class VJob : public QObject
{
    Q_OBJECT
public:
    enum { NoError = 0, KilledJobError = 1, UserDefinedError = 100 };

    explicit VJob(QObject *parent = nullptr);
    ~VJob() override;

    virtual void start() = 0;

    int error() const { return m_error; }
    QString errorText() const { return m_errorText; }
    virtual QString errorString() const;

    bool isAutoDelete() const { return m_autoDelete; }
    void setAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }

    // True once the result has been emitted; later emitResult() calls are ignored.
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    void finished(VJob *job);
    void result(VJob *job);

protected:
    void setError(int errorCode) { m_error = errorCode; }
    void setErrorText(const QString &text) { m_errorText = text; }
    void emitResult();

private:
    int m_error = NoError;
    QString m_errorText;
    bool m_autoDelete = true;
    bool m_finished = false;
};
