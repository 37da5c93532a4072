#pragma once

#include "framework/vcmodule.h"
#include "framework/vsharedconfig.h"

class QCheckBox;
class QLabel;
class QSlider;
class QSpinBox;

// The mail client's accessibility settings: reading messages aloud and how fast, the size of the
// message text, and quoting colours that stay readable at high contrast. Stored in the group
// "Accessibility" of "missivorc", where the mail client reads them.
class ConfigureAccessibilityPage : public VCModule
{
    Q_OBJECT
public:
    // Normal speaking rate; the slider runs from slowest (-10) to fastest (10).
    static constexpr int defaultSpeechRate = 0;
    static constexpr int defaultMessageZoom = 100;

    ConfigureAccessibilityPage(QObject *parent, const VPluginMetaData &data);
    ~ConfigureAccessibilityPage() override;

    void load() override;
    void save() override;
    void defaults() override;

private:
    struct Settings
    {
        bool readAloud = false;
        int speechRate = defaultSpeechRate;
        int messageZoom = defaultMessageZoom;
        bool highContrastQuotes = false;
        bool operator==(const Settings &other) const;
    };

    Settings shownSettings() const;
    void showSettings(const Settings &settings);
    void handleChanged();
    void updateRateEnabled();
    void updatePreview();
    int previewPointSize(int zoom) const;

    VSharedConfig::Ptr m_config;
    Settings m_stored;
    QCheckBox *m_readAloud = nullptr;
    QLabel *m_speechRateLabel = nullptr;
    QWidget *m_speechRateRow = nullptr;
    QSlider *m_speechRate = nullptr;
    QSpinBox *m_messageZoom = nullptr;
    QCheckBox *m_highContrastQuotes = nullptr;
    QLabel *m_preview = nullptr;
    bool m_speechRateLocked = false;
};
