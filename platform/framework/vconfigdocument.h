#pragma once

#include <QByteArray>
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
        QList<Line> lines;
        int entryCount = 0;
        bool immutable = false;
        bool unreadable = false;

        int find(const QString &key) const;
        // Appends or replaces; false when the key is locked.
        void setEntry(const QString &key, const QString &value, bool immutable);
        void removeLine(int index);

        // The group as written (header and lines), kept until the group changes.
        const QByteArray &serialized() const;

    private:
        void rebuildIndex() const;
        mutable QByteArray m_serialized;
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
    void parseLine(QStringView line, int &current, QList<QByteArray> *badLines);
    void keepRaw(int current, const QByteArray &raw);
    void startUnreadableGroup(const QByteArray &raw, int &current);

    QList<Group> m_groups; // [0] is the unnamed group
    QHash<QString, int> m_groupIndex;
};
