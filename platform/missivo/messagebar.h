#pragma once

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

// A bar above the message list for what went wrong, or what needs the user to act: it stays until
// it is closed, the next message replaces it, or what it says is over (clearTopic). Unlike the
// status bar, pointing at a menu entry does not wipe it.
class MessageBar : public QFrame
{
    Q_OBJECT
public:
    enum class Kind { Error, Information };

    explicit MessageBar(QWidget *parent = nullptr);
    ~MessageBar() override;

    // Shows text; with a retry, a "Retry" button that closes the bar and calls it. The topic names
    // what the text is about, so that it can be taken back when that is over.
    void showMessage(Kind kind, const QString &text, const QString &topic = QString(),
                     std::function<void()> retry = {});
    // Closes the bar when it shows a text of that topic.
    void clearTopic(const QString &topic);
    void dismiss();

    QString text() const;
    QString topic() const { return m_topic; }
    Kind kind() const { return m_kind; }
    bool canRetry() const { return bool(m_retry); }

private:
    QLabel *m_icon;
    QLabel *m_text;
    QPushButton *m_retryButton;
    QToolButton *m_closeButton;
    std::function<void()> m_retry;
    QString m_topic;
    Kind m_kind = Kind::Information;
};
