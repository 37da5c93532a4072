/*
 * Caches five settings from missivorc and signals when a value differs from the cached one. A
 * notice from the watcher starts the timer, and its timeout runs reload(), which renews the
 * watches, parses the file again and compares. setShowSnoozed() goes the other way, from the cache
 * to the file.
 */
#include "readersettings.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {
const QString accessibilityGroup = QStringLiteral("Accessibility");
const QString viewGroup = QStringLiteral("View");
// A write replaces the file in a few steps (lock, temporary file, rename); one read after the
// last of them is enough.
constexpr int settleMs = 50;
} // namespace

ReaderSettings::ReaderSettings(QObject *parent)
    : QObject(parent)
    , m_config(VSharedConfig::openConfig(QStringLiteral("missivorc"), VConfig::FullConfig,
                                         QStandardPaths::GenericConfigLocation))
    , m_watcher(new QFileSystemWatcher(this))
    , m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &ReaderSettings::reload);
    // The file is replaced, not written in place, so the watch on it ends with each write; the
    // folder's watch sees the new file come.
    connect(m_watcher, &QFileSystemWatcher::fileChanged, m_settle, qOverload<>(&QTimer::start));
    // Each notice restarts the timer, so notices at 0, 10 and 30 ms lead to one reload at about 80
    // ms.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_settle, qOverload<>(&QTimer::start));
    reload();
}

ReaderSettings::~ReaderSettings() = default;

void ReaderSettings::watch()
{
    const QFileInfo file(m_config->filePath());
    const QString folder = file.absolutePath();
    if (QFileInfo::exists(folder) && !m_watcher->directories().contains(folder)) {
        m_watcher->addPath(folder);
    }
    // A replaced file has dropped out of files(), so this adds the new one; the check keeps a path
    // from being added twice.
    if (file.exists() && !m_watcher->files().contains(file.absoluteFilePath())) {
        m_watcher->addPath(file.absoluteFilePath());
    }
}

void ReaderSettings::reload()
{
    // Watching comes before parsing, so that a write landing between the two still gives a notice
    // and another reload.
    watch();
    m_config->reparseConfiguration();
    const VConfigGroup accessibility = m_config->group(accessibilityGroup);
    // A value outside the range is clamped, not rejected: 500 becomes 300 and 20 becomes 50.
    const int zoom =
        qBound(minimumZoom, accessibility.readEntry(QStringLiteral("MessageZoom"), defaultZoom), maximumZoom);
    const bool highContrast = accessibility.readEntry(QStringLiteral("HighContrastQuotes"), false);
    const bool readAloud = accessibility.readEntry(QStringLiteral("ReadMessagesAloud"), false);
    const int rate = qBound(-10, accessibility.readEntry(QStringLiteral("SpeechRate"), 0), 10);
    const bool showSnoozed =
        m_config->group(viewGroup).readEntry(QStringLiteral("ShowSnoozedMessages"), false);
    // The folder's watch also fires for other files there, so a reload that finds the same values
    // stays silent.
    if (zoom == m_zoom && highContrast == m_highContrast && readAloud == m_readAloud &&
        rate == m_speechRate && showSnoozed == m_showSnoozed) {
        return;
    }
    m_zoom = zoom;
    m_highContrast = highContrast;
    m_readAloud = readAloud;
    m_speechRate = rate;
    m_showSnoozed = showSnoozed;
    Q_EMIT changed();
}

bool ReaderSettings::setShowSnoozed(bool show)
{
    if (show == m_showSnoozed) {
        return true;
    }
    // The cache is set before the write, so the reload that the write sets off finds this value
    // unchanged.
    m_showSnoozed = show;
    VConfigGroup view = m_config->group(viewGroup);
    view.writeEntry(QStringLiteral("ShowSnoozedMessages"), show);
    const bool written = m_config->sync();
    Q_EMIT changed();
    return written;
}
