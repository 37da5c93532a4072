#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QRandomGenerator>
#include <QString>

#include <iterator>

// Damages a configuration file the ways files get damaged: cut short, bytes flipped, garbage
// written into it, or a piece of it copied somewhere else (a half-applied edit).
class ConfigMutator
{
public:
    enum Kind { Truncation, ByteFlips, Garbage, ChunkCopy, KindCount };

    explicit ConfigMutator(quint32 seed)
        : m_random(seed)
    {}

    QByteArray mutate(const QByteArray &file, Kind kind)
    {
        QByteArray out = file;
        const int size = int(out.size());
        switch (kind) {
        case Truncation:
            out.truncate(int(m_random.bounded(size)));
            break;
        case ByteFlips: {
            const int flips = 1 + int(m_random.bounded(8));
            for (int i = 0; i < flips; ++i) {
                const int at = int(m_random.bounded(size));
                out[at] = char(uchar(out[at]) ^ uchar(1 + m_random.bounded(255)));
            }
            break;
        }
        case Garbage: {
            static const char structural[] = {'\n', '[', ']', '=', '\\', '\0', '\r', ' ', '$', '#'};
            QByteArray junk;
            const int n = 1 + int(m_random.bounded(64));
            for (int i = 0; i < n; ++i) {
                if (m_random.bounded(3) == 0)
                    junk += structural[m_random.bounded(int(std::size(structural)))];
                else
                    junk += char(m_random.bounded(256));
            }
            out.insert(int(m_random.bounded(size + 1)), junk);
            break;
        }
        case ChunkCopy: {
            const int from = int(m_random.bounded(size));
            const int length = 1 + int(m_random.bounded(std::min(size - from, 400)));
            out.insert(int(m_random.bounded(size + 1)), file.mid(from, length));
            break;
        }
        case KindCount:
            break;
        }
        return out;
    }

    QRandomGenerator &random() { return m_random; }

    static const char *kindName(Kind kind)
    {
        static const char *const names[] = {"truncations", "byte flips", "garbage insertions",
                                            "chunk copies"};
        return names[kind];
    }

    // Whether the record group named `name` is still whole in `file`: its header line, unchanged,
    // is the only header naming that group, and the five key lines, unchanged, stand below it
    // before the next header with no other line for those keys. Anything that merely looks like
    // a header ends the group's lines here, so this errs towards calling a group damaged.
    static bool isIntact(const QByteArray &file, const QString &name, const QByteArrayList &keyLines)
    {
        const QByteArray header = '[' + name.toUtf8() + ']';
        const QByteArrayList lines = file.split('\n');
        int headerAt = -1;
        for (int i = 0; i < lines.size(); ++i) {
            const QByteArray t = lines[i].trimmed();
            if (!t.startsWith('['))
                continue;
            const qsizetype close = t.indexOf(']');
            const QByteArray named = close > 0 ? t.left(close + 1) : t;
            if (named == header) {
                if (headerAt >= 0 || lines[i] != header)
                    return false;
                headerAt = i;
            }
        }
        if (headerAt < 0)
            return false;
        static const char *const keys[] = {"subject", "identifier", "messageId", "from", "wakeUpDateTime"};
        QList<bool> found(keyLines.size(), false);
        for (int i = headerAt + 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            if (line.trimmed().startsWith('['))
                break;
            const qsizetype k = keyLines.indexOf(line);
            if (k >= 0) {
                found[k] = true;
                continue;
            }
            for (const char *key : keys) {
                if (line.trimmed().startsWith(key))
                    return false;
            }
        }
        return !found.contains(false);
    }

private:
    QRandomGenerator m_random;
};
