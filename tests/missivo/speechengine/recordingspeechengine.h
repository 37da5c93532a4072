/*
 * Declares a Qt speech engine for tests and the plug-in through which Qt creates it. The plug-in's
 * factory makes an engine owned by the given parent. Calls to say() and stop() then drive the
 * state, and the rate set before goes into the log with the text.
 */
#pragma once

#include <QTextToSpeechEngine>
#include <QTextToSpeechPlugin>
#include <QVoice>

// A speech engine that speaks nothing: it keeps what it was asked to say, and at what rate, in
// the environment's LULL_SPEECH_LOG file, one line per call, for the test to read.
class RecordingSpeechEngine : public QTextToSpeechEngine
{
    Q_OBJECT
public:
    explicit RecordingSpeechEngine(QObject *parent);

    QList<QLocale> availableLocales() const override { return {QLocale()}; }
    QList<QVoice> availableVoices() const override { return {}; }
    void say(const QString &text) override;
    void stop(QTextToSpeech::BoundaryHint) override;
    // Pausing and resuming leave the state as it is and are not logged.
    void pause(QTextToSpeech::BoundaryHint) override {}
    void resume() override {}
    double rate() const override { return m_rate; }
    bool setRate(double rate) override;
    double pitch() const override { return 0; }
    // Accepted but not kept: pitch() goes on answering 0. Locale, volume and voice work the same
    // way.
    bool setPitch(double) override { return true; }
    QLocale locale() const override { return QLocale(); }
    bool setLocale(const QLocale &) override { return true; }
    double volume() const override { return 1; }
    bool setVolume(double) override { return true; }
    QVoice voice() const override { return QVoice(); }
    bool setVoice(const QVoice &) override { return true; }
    QTextToSpeech::State state() const override { return m_state; }
    QTextToSpeech::ErrorReason errorReason() const override { return QTextToSpeech::ErrorReason::NoError; }
    QString errorString() const override { return QString(); }

private:
    void log(const QString &line);

    double m_rate = 0;
    // Stays Speaking from say() until stop(), as nothing else ends it.
    QTextToSpeech::State m_state = QTextToSpeech::Ready;
};

class RecordingSpeechPlugin : public QObject, public QTextToSpeechPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.qt.speech.tts.plugin/6.0" FILE "recordingspeechengine.json")
    Q_INTERFACES(QTextToSpeechPlugin)
public:
    QTextToSpeechEngine *createTextToSpeechEngine(const QVariantMap &parameters, QObject *parent,
                                                  QString *errorString) const override;
};
