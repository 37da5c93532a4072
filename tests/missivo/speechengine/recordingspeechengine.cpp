/*
 * Turns speech requests into lines of a log and switches between Speaking and Ready when told to,
 * since no sound ever ends by itself.
 */
#include "recordingspeechengine.h"

#include <QFile>

RecordingSpeechEngine::RecordingSpeechEngine(QObject *parent)
    : QTextToSpeechEngine(parent)
{}

void RecordingSpeechEngine::log(const QString &line)
{
    QFile file(qEnvironmentVariable("LULL_SPEECH_LOG"));
    // Without the variable or a writable file the line is dropped silently.
    if (file.fileName().isEmpty() || !file.open(QIODevice::Append)) {
        return;
    }
    QString oneLine = line;
    // Line breaks within the text become blanks, which keeps one call on one line.
    file.write(oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8() + '\n');
}

void RecordingSpeechEngine::say(const QString &text)
{
    log(QStringLiteral("say %1 %2").arg(m_rate).arg(text));
    m_state = QTextToSpeech::Speaking;
    Q_EMIT stateChanged(m_state);
}

void RecordingSpeechEngine::stop(QTextToSpeech::BoundaryHint)
{
    // A stop while nothing is spoken leaves no line.
    if (m_state == QTextToSpeech::Speaking) {
        log(QStringLiteral("stop"));
    }
    m_state = QTextToSpeech::Ready;
    Q_EMIT stateChanged(m_state);
}

bool RecordingSpeechEngine::setRate(double rate)
{
    m_rate = rate;
    return true;
}

QTextToSpeechEngine *RecordingSpeechPlugin::createTextToSpeechEngine(const QVariantMap &, QObject *parent,
                                                                     QString *) const
{
    return new RecordingSpeechEngine(parent);
}
