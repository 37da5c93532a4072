#pragma once

#include <QRandomGenerator>
#include <QString>

#include <iterator>

// Seeded random text that a configuration file finds hard to keep: line breaks, brackets, equals
// signs, backslashes, dollar signs, blanks at either end, control characters, characters outside
// the Basic Multilingual Plane, text that looks like our own escapes or headers, and now and then
// a very long string.
class HostileText
{
public:
    explicit HostileText(quint32 seed)
        : m_random(seed)
    {}

    QString next()
    {
        QString text;
        const bool veryLong = m_random.bounded(400) == 0;
        const int pieces = veryLong ? 2000 + int(m_random.bounded(20000)) : int(m_random.bounded(40));
        for (int i = 0; i < pieces; ++i)
            appendPiece(text);
        if (m_random.bounded(4) == 0)
            text.prepend(blanks());
        if (m_random.bounded(4) == 0)
            text.append(blanks());
        return text;
    }

    QRandomGenerator &random() { return m_random; }

private:
    QString blanks()
    {
        static const char16_t pool[] = {u' ', u'\t', u'\r', u'\n', 0x00a0, 0x3000};
        QString s;
        const int n = 1 + int(m_random.bounded(4));
        for (int i = 0; i < n; ++i)
            s += QChar(pool[m_random.bounded(int(std::size(pool)))]);
        return s;
    }

    void appendPiece(QString &text)
    {
        static const char *const tricky[] = {
            "\n",
            "\r",
            "\r\n",
            "\t",
            "[",
            "]",
            "=",
            "\\",
            "$",
            " ",
            "#",
            ";",
            "[$i]",
            "[$e]",
            "\\n",
            "\\s",
            "\\x41",
            "\\u0041",
            "\\\\",
            "\\",
            "\n[SnoozeItem 7]\n",
            "\nmessageId=1\n",
            "key=value",
            "]\n[",
            "=\\",
            "$HOME",
            "${X}",
            "\\[",
            "\n#",
            "\n;",
        };
        switch (m_random.bounded(8)) {
        case 0:
        case 1:
            text += QChar(char16_t(0x20 + m_random.bounded(0x5f)));
            break;
        case 2:
            text += QString::fromUtf8(tricky[m_random.bounded(int(std::size(tricky)))]);
            break;
        case 3: {
            // Control characters, including NUL and DEL.
            const int c = int(m_random.bounded(0x21));
            text += QChar(char16_t(c == 0x20 ? 0x7f : c));
            break;
        }
        case 4: {
            static const char16_t bmp[] = {0x00e9, 0x00df, 0x03a9, 0x65e5, 0x672c, 0x2028, 0x2029, 0x00a0,
                                           0xfeff, 0xfffd, 0xfffe, 0xffff, 0x0085, 0x200b, 0x202e, 0xe000};
            text += QChar(bmp[m_random.bounded(int(std::size(bmp)))]);
            break;
        }
        case 5:
        case 6: {
            // Outside the Basic Multilingual Plane: emoji, historic scripts, private use planes.
            const char32_t planes[] = {char32_t(0x1f600 + m_random.bounded(0x50)),
                                       char32_t(0x10000 + m_random.bounded(0x100)),
                                       char32_t(0x20000 + m_random.bounded(0xa6e0)),
                                       0x10fffd,
                                       0xf0000,
                                       0x1d11e};
            const char32_t c = planes[m_random.bounded(int(std::size(planes)))];
            text += QString::fromUcs4(&c, 1);
            break;
        }
        default:
            // Any other code unit of the plane below the surrogates.
            text += QChar(char16_t(0x80 + m_random.bounded(0xd800 - 0x80)));
            break;
        }
    }

    QRandomGenerator m_random;
};
