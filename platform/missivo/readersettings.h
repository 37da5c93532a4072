#pragma once

#include "framework/vsharedconfig.h"

#include <QObject>

class QFileSystemWatcher;
class QTimer;

// What missivorc says about reading messages: the accessibility page's choices, and the window's
// own view options. Follows the file: a change made by the page (or by hand) is read again as soon
// as it lands, and changed() tells the window to show it.
class ReaderSettings : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultZoom = 100;
    static constexpr int minimumZoom = 50;
    static constexpr int maximumZoom = 300;

    explicit ReaderSettings(QObject *parent = nullptr);
    ~ReaderSettings() override;

    int messageZoom() const { return m_zoom; } // per cent
    bool highContrastQuotes() const { return m_highContrast; }
    bool readAloud() const { return m_readAloud; }
    int speechRate() const { return m_speechRate; } // -10 (slowest) to 10 (fastest)
    bool showSnoozed() const { return m_showSnoozed; }

    // Kept in the file for the next start; false when it cannot be written (the choice holds
    // for this window all the same).
    bool setShowSnoozed(bool show);

    // Reads the file again now, as a notice of the watcher would.
    void reload();

Q_SIGNALS:
    void changed();

private:
    void watch();

    VSharedConfig::Ptr m_config;
    QFileSystemWatcher *m_watcher;
    QTimer *m_settle;
    int m_zoom = defaultZoom;
    bool m_highContrast = false;
    bool m_readAloud = false;
    int m_speechRate = 0;
    bool m_showSnoozed = false;
};
