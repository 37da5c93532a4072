/*
 * Builds the settings page, moves its values between the configuration file and the widgets, and
 * previews the zoom and quote colours before they are saved. load() reads the file into m_stored,
 * the baseline, and showSettings() puts it into the widgets with their signals blocked. An edit by
 * the user reaches handleChanged(), which refreshes the dependent widgets and compares
 * shownSettings() with m_stored to decide whether there is something to save. save() writes the
 * shown values and, once they are on disk, runs load() again so that the baseline follows the
 * file.
 */
#include "configureaccessibilitypage.h"

#include "framework/vi18n.h"
#include "quotestyle.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// The mail client's texts have a catalogue of their own, the domain "missivo".
QString i18nc(const char *context, const char *text)
{
    return vi18ndc("missivo", context, text).toString();
}

const QString groupName = QStringLiteral("Accessibility");
const QString readAloudKey = QStringLiteral("ReadMessagesAloud");
const QString speechRateKey = QStringLiteral("SpeechRate");
const QString messageZoomKey = QStringLiteral("MessageZoom");
const QString highContrastKey = QStringLiteral("HighContrastQuotes");

// Percent of the normal text size. The spin box, the clamping in load() and the constructor's
// measuring of the largest preview share these bounds, so a change here reaches all three.
constexpr int minimumZoom = 50;
constexpr int maximumZoom = 300;
// The sample's lines that are always in view.
constexpr int previewLines = 3;
} // namespace

bool ConfigureAccessibilityPage::Settings::operator==(const Settings &other) const
{
    // handleChanged() relies on this to notice edits: a setting left out of the comparison could
    // be changed without the page being marked unsaved.
    return readAloud == other.readAloud && speechRate == other.speechRate &&
           messageZoom == other.messageZoom && highContrastQuotes == other.highContrastQuotes;
}

ConfigureAccessibilityPage::ConfigureAccessibilityPage(QObject *parent, const VPluginMetaData &data)
    : VCModule(parent, data)
    , m_config(VSharedConfig::openConfig(QStringLiteral("missivorc"), VConfig::FullConfig,
                                         QStandardPaths::GenericConfigLocation))
{
    QWidget *page = widget();
    page->setObjectName(QStringLiteral("configureaccessibilitypage"));
    auto *layout = new QVBoxLayout(page);

    auto *speechBox = new QGroupBox(i18nc("@title:group", "Reading Aloud"), page);
    auto *speechLayout = new QFormLayout(speechBox);
    m_readAloud =
        new QCheckBox(i18nc("@option:check", "&Read messages aloud when they are opened"), speechBox);
    m_readAloud->setObjectName(QStringLiteral("readaloudcheckbox"));
    speechLayout->addRow(m_readAloud);

    // One widget for slider and its end labels, so that they grey out together.
    m_speechRateRow = new QWidget(speechBox);
    auto *rateRow = new QHBoxLayout(m_speechRateRow);
    rateRow->setContentsMargins(0, 0, 0, 0);
    auto *slower = new QLabel(i18nc("@label:slider slowest speaking rate", "Slower"), m_speechRateRow);
    m_speechRate = new QSlider(Qt::Horizontal, m_speechRateRow);
    m_speechRate->setObjectName(QStringLiteral("speechrateslider"));
    m_speechRate->setRange(-10, 10);
    m_speechRate->setPageStep(2);
    m_speechRate->setTickPosition(QSlider::TicksBelow);
    m_speechRate->setTickInterval(5);
    auto *faster = new QLabel(i18nc("@label:slider fastest speaking rate", "Faster"), m_speechRateRow);
    rateRow->addWidget(slower);
    rateRow->addWidget(m_speechRate, 1);
    rateRow->addWidget(faster);
    m_speechRateLabel = new QLabel(i18nc("@label:slider", "Speaking r&ate:"), speechBox);
    // The form's field is the row around the slider, so the label is tied to the slider by hand;
    // otherwise its shortcut would not lead there.
    m_speechRateLabel->setBuddy(m_speechRate);
    speechLayout->addRow(m_speechRateLabel, m_speechRateRow);
    layout->addWidget(speechBox);

    auto *viewBox = new QGroupBox(i18nc("@title:group", "Message View"), page);
    auto *viewColumn = new QVBoxLayout(viewBox);
    auto *viewLayout = new QFormLayout;
    viewColumn->addLayout(viewLayout);
    m_messageZoom = new QSpinBox(viewBox);
    m_messageZoom->setObjectName(QStringLiteral("messagezoomspinbox"));
    m_messageZoom->setRange(minimumZoom, maximumZoom);
    m_messageZoom->setSingleStep(10);
    m_messageZoom->setSuffix(QStringLiteral(" %"));
    viewLayout->addRow(i18nc("@label:spinbox", "Message &text size:"), m_messageZoom);
    m_highContrastQuotes =
        new QCheckBox(i18nc("@option:check", "Use &high-contrast colours for quoted text"), viewBox);
    m_highContrastQuotes->setObjectName(QStringLiteral("highcontrastquotescheckbox"));
    viewLayout->addRow(m_highContrastQuotes);
    // The preview takes the room the window gives it, wraps its lines to its width, and is never
    // less than three lines of text at the chosen size (see updatePreview()), so that the sample
    // can be read at any zoom without scrolling.
    auto *previewTitle = new QLabel(i18nc("@label", "Preview:"), viewBox);
    viewColumn->addWidget(previewTitle);
    m_preview = new QLabel(viewBox);
    m_preview->setObjectName(QStringLiteral("previewlabel"));
    m_preview->setTextFormat(Qt::RichText);
    m_preview->setWordWrap(true);
    m_preview->setAutoFillBackground(true);
    m_preview->setFrameShape(QFrame::StyledPanel);
    m_preview->setMargin(6);
    m_preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    previewTitle->setBuddy(m_preview);
    viewColumn->addWidget(m_preview, 1);
    layout->addWidget(viewBox, 1);

    // Room for the whole sample at the largest size, as wide as the page starts, and never less
    // than three lines of it: the preview can be read at every size, and the window keeps its size
    // while the user tries them.
    QFont largest = m_preview->parentWidget()->font();
    largest.setPointSize(previewPointSize(maximumZoom));
    const int frame = m_preview->frameWidth() + m_preview->margin();
    const int threeLines = previewLines * QFontMetrics(largest).lineSpacing() + 2 * frame;
    // heightForWidth() measures the text the label holds, so the sample is first rendered at the
    // largest zoom. showSettings() below puts the spin box and the preview back to the defaults in
    // m_stored. The signals are connected only after that, so none of this counts as an edit by
    // the user.
    m_messageZoom->setValue(maximumZoom);
    updatePreview();
    const QMargins outer = layout->contentsMargins() + viewColumn->contentsMargins();
    const int startWidth = layout->sizeHint().width() - outer.left() - outer.right() - 2 * frame;
    m_preview->setMinimumHeight(qMax(threeLines, m_preview->heightForWidth(startWidth)));
    showSettings(m_stored);

    connect(m_readAloud, &QCheckBox::toggled, this, &ConfigureAccessibilityPage::handleChanged);
    connect(m_speechRate, &QSlider::valueChanged, this, &ConfigureAccessibilityPage::handleChanged);
    connect(m_messageZoom, &QSpinBox::valueChanged, this, &ConfigureAccessibilityPage::handleChanged);
    connect(m_highContrastQuotes, &QCheckBox::toggled, this, &ConfigureAccessibilityPage::handleChanged);
}

ConfigureAccessibilityPage::~ConfigureAccessibilityPage() = default;

void ConfigureAccessibilityPage::load()
{
    // The mail client may have changed the file since we last looked.
    m_config->reparseConfiguration();
    const VConfigGroup group = m_config->group(groupName);
    Settings stored;
    stored.readAloud = group.readEntry(readAloudKey, false);
    // Clamped to the ranges of the widgets before it becomes part of the baseline. A zoom of 500
    // in the file is taken as 300; kept as 500 it would never equal what the spin box can show,
    // and the page would count as changed after any edit, even one taken back.
    stored.speechRate = qBound(-10, group.readEntry(speechRateKey, defaultSpeechRate), 10);
    stored.messageZoom =
        qBound(minimumZoom, group.readEntry(messageZoomKey, defaultMessageZoom), maximumZoom);
    stored.highContrastQuotes = group.readEntry(highContrastKey, false);
    m_stored = stored;

    m_readAloud->setEnabled(!group.isEntryImmutable(readAloudKey));
    // Only remembered here, because the slider also depends on the check box: updateRateEnabled(),
    // which showSettings() calls below, combines the two. It has to be set before that call.
    m_speechRateLocked = group.isEntryImmutable(speechRateKey);
    m_messageZoom->setEnabled(!group.isEntryImmutable(messageZoomKey));
    m_highContrastQuotes->setEnabled(!group.isEntryImmutable(highContrastKey));

    showSettings(stored);
    VCModule::load();
}

void ConfigureAccessibilityPage::save()
{
    const Settings shown = shownSettings();
    VConfigGroup group = m_config->group(groupName);
    group.writeEntry(readAloudKey, shown.readAloud);
    group.writeEntry(speechRateKey, shown.speechRate);
    group.writeEntry(messageZoomKey, shown.messageZoom);
    group.writeEntry(highContrastKey, shown.highContrastQuotes);
    // A failed write leaves the page marked unsaved, so that the host does not report success.
    if (!m_config->sync()) {
        setSaveErrorString(i18nc("@info %1 a file, %2 why it could not be written", "Cannot write %1: %2")
                               .arg(m_config->filePath(), m_config->errorString()));
        // Returning before load() keeps m_stored at the last values read and the user's choices in
        // the widgets, ready for another try.
        return;
    }
    // Read back what the file now holds: a locked key keeps its old value.
    load();
}

void ConfigureAccessibilityPage::defaults()
{
    // Locked keys keep what the file holds.
    const Settings defaultSettings;
    const VConfigGroup group = m_config->group(groupName);
    Settings shown = shownSettings();
    if (!group.isEntryImmutable(readAloudKey)) {
        shown.readAloud = defaultSettings.readAloud;
    }
    if (!group.isEntryImmutable(speechRateKey)) {
        shown.speechRate = defaultSettings.speechRate;
    }
    if (!group.isEntryImmutable(messageZoomKey)) {
        shown.messageZoom = defaultSettings.messageZoom;
    }
    if (!group.isEntryImmutable(highContrastKey)) {
        shown.highContrastQuotes = defaultSettings.highContrastQuotes;
    }
    showSettings(shown);
    // showSettings() blocks the widgets' signals, so the check for unsaved changes has to be asked
    // for here. With a stored zoom of 150 that is not locked the page becomes unsaved; if the file
    // already holds the defaults, it does not.
    handleChanged();
}

ConfigureAccessibilityPage::Settings ConfigureAccessibilityPage::shownSettings() const
{
    // Disabled widgets are read as well, so the speaking rate is kept while reading aloud is off.
    Settings shown;
    shown.readAloud = m_readAloud->isChecked();
    shown.speechRate = m_speechRate->value();
    shown.messageZoom = m_messageZoom->value();
    shown.highContrastQuotes = m_highContrastQuotes->isChecked();
    return shown;
}

void ConfigureAccessibilityPage::showSettings(const Settings &settings)
{
    // The blockers last until the function returns. Without them each setter that changes a value
    // would run handleChanged() on a mix of old and new settings and could mark the page unsaved
    // in the middle of a load.
    const QSignalBlocker blockReadAloud(m_readAloud);
    const QSignalBlocker blockRate(m_speechRate);
    const QSignalBlocker blockZoom(m_messageZoom);
    const QSignalBlocker blockContrast(m_highContrastQuotes);
    m_readAloud->setChecked(settings.readAloud);
    m_speechRate->setValue(settings.speechRate);
    m_messageZoom->setValue(settings.messageZoom);
    m_highContrastQuotes->setChecked(settings.highContrastQuotes);
    updateRateEnabled();
    updatePreview();
}

void ConfigureAccessibilityPage::handleChanged()
{
    updateRateEnabled();
    updatePreview();
    // Compares with the baseline instead of just noting an edit, so putting a value back clears
    // the mark again.
    setNeedsSave(!(shownSettings() == m_stored));
}

// The rate only matters while reading aloud is on.
void ConfigureAccessibilityPage::updateRateEnabled()
{
    const bool editable = m_readAloud->isChecked() && !m_speechRateLocked;
    m_speechRateRow->setEnabled(editable);
    // The label sits in the form's other column, outside the row widget, and so has to be switched
    // separately.
    m_speechRateLabel->setEnabled(editable);
}

int ConfigureAccessibilityPage::previewPointSize(int zoom) const
{
    // Scales the font of the box around the preview: 10 pt at 75 % gives 7.5, rounded to 8. Qt
    // reports a point size of -1 for a font set in pixels, which the lower bound turns into 1.
    return qMax(1, qRound(m_preview->parentWidget()->font().pointSizeF() * zoom / 100.0));
}

void ConfigureAccessibilityPage::updatePreview()
{
    // The colours the mail window uses, so that the preview shows what the choice gives.
    const QuoteStyle style = QuoteStyle::forContrast(m_highContrastQuotes->isChecked());
    const QString background = style.background.name();
    const QString text = style.text.name();
    const QString quote1 = style.forDepth(1).name();
    const QString quote2 = style.forDepth(2).name();
    const int pointSize = previewPointSize(m_messageZoom->value());
    m_preview->setStyleSheet(QStringLiteral("QLabel { background: %1; }").arg(background));
    // The first arg() fills %1; the second takes six strings at once for %2 to %7 in that order,
    // so a place marker inside a translated text is not filled in by mistake. The doubly quoted
    // line gets the colour for depth 2, the singly quoted one that for depth 1.
    m_preview->setText(QStringLiteral("<div style=\"font-size:%1pt; color:%2\">"
                                      "<span style=\"color:%3\">&gt;&gt; %4</span><br>"
                                      "<span style=\"color:%5\">&gt; %6</span><br>%7</div>")
                           .arg(pointSize)
                           .arg(text, quote2,
                                i18nc("@info sample quoted mail text", "Are you free this week?"), quote1,
                                i18nc("@info sample quoted mail text", "How about Friday?"),
                                i18nc("@info sample mail text", "Friday suits me, see you then.")));
}
