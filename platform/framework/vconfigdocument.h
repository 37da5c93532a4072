#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

// The in-memory form of one configuration file: its groups in file order, each with its entries
// and the lines that could not be read, which are written back as they came. Used by VConfig only.
class VConfigDocument
{
public:
    struct Line
    {
        QString key; // entries only
        QString value;
        QByteArray raw; // lines kept as they are: comments and lines that could not be read
        bool isRaw = false;
        bool immutable = false;
    };

    struct Group
    {
        QString name;
        QByteArray rawHeader; // an unreadable header: the group cannot be named and only holds raw lines
        int entryCount = 0;
        bool immutable = false;
        bool unreadable = false;

        // The group's lines; a group still held as its written bytes is decoded on first use.
        const QList<Line> &lines() const;
        int find(const QString &key) const;
        // Read without decoding the whole group. With `written`, a plain value of an unchanged
        // group is given as its bytes only, and `value` is left alone.
        bool value(const QString &key, QString *value, QByteArrayView *written = nullptr) const;
        // Appends or replaces; false when the key is locked.
        void setEntry(const QString &key, const QString &value, bool immutable);
        void removeLine(int index);
        void appendRaw(const QByteArray &raw);

        // The group as written (header and lines); empty for an empty, unlocked group.
        QByteArray serialized() const;
        bool isWritten() const;

    private:
        friend class VConfigDocument;
        void decode() const;
        void rebuildIndex() const;
        void appendTo(QByteArray &out) const;
        bool canBeHeldAsBytes() const;
        void holdAsBytes(const QByteArray &source, qsizetype begin, qsizetype end) const;

        mutable QList<Line> m_lines;
        // An unchanged group is kept as its bytes [m_begin, m_end) of a whole written or read file
        // (header and entries, without the last newline), shared by all such groups: one buffer in
        // place of thousands of small strings, and a rewrite copies it as it is.
        mutable QByteArray m_source;
        mutable qsizetype m_begin = 0;
        mutable qsizetype m_end = 0;
        mutable QHash<QString, int> m_index; // only for groups with many lines
        mutable bool m_indexed = false;
    };

    VConfigDocument();

    // Lines that could not be read are appended to badLines (comments are not).
    void parse(const QByteArray &data, QList<QByteArray> *badLines);
    QByteArray serialize() const;
    void clear();

    // The group of that name, or -1. The empty name is the group of entries before any header.
    int findGroup(const QString &name) const;
    Group &ensureGroup(const QString &name);
    Group &groupAt(int index) { return m_groups[index]; }
    const Group &groupAt(int index) const { return m_groups[index]; }
    int groupCount() const { return int(m_groups.size()); }

    enum class Kind { Value, Key, GroupName };
    static void appendEscaped(QString &out, QStringView text, Kind kind);
    static QString unescape(QStringView text);

private:
    struct ParseState;
    void parseLine(QStringView line, int &current, QList<QByteArray> *badLines, ParseState *held);
    void finishHeld(ParseState *held);
    void releaseHeld(ParseState *held);
    void keepRaw(int current, const QByteArray &raw);
    void startUnreadableGroup(const QByteArray &raw, int &current);

    QList<Group> m_groups; // [0] is the unnamed group
    QHash<QString, int> m_groupIndex;
};
