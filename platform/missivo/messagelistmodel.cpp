#include "messagelistmodel.h"

#include "itemfetchjob.h"
#include "mailheaders.h"
#include "messageflags.h"
#include "missivoi18n.h"
#include "missivotime.h"
#include "monitor.h"
#include "snoozeattribute.h"

#include <QFont>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

using MissivoI18n::i18nc;

namespace {
void fullScope(Dovra::ItemFetchScope &scope)
{
    scope.fetchFullPayload(true);
    scope.fetchAllAttributes(true);
}

QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '=') {
            out += c;
            continue;
        }
        // A soft line break joins two lines.
        if (in.mid(i + 1, 2) == "\r\n") {
            i += 2;
            continue;
        }
        if (i + 1 < in.size() && in.at(i + 1) == '\n') {
            i += 1;
            continue;
        }
        bool ok = false;
        const int value = in.mid(i + 1, 2).toInt(&ok, 16);
        if (ok && i + 2 < in.size()) {
            out += char(value);
            i += 2;
        } else {
            out += c; // a stray "=" is kept as it is
        }
    }
    return out;
}

// "Ann Smith <ann@example.org>" is listed as Ann Smith; an address alone as itself.
QString senderName(const QString &from)
{
    static const QRegularExpression named(QStringLiteral("^\\s*\"?([^\"<]*?)\"?\\s*<[^>]*>\\s*$"));
    const QRegularExpressionMatch match = named.match(from);
    return match.hasMatch() && !match.captured(1).isEmpty() ? match.captured(1) : from.trimmed();
}

QString decodeBody(const QByteArray &payload)
{
    qsizetype split = payload.indexOf("\r\n\r\n");
    qsizetype skip = 4;
    const qsizetype bare = payload.indexOf("\n\n");
    if (split < 0 || (bare >= 0 && bare < split)) {
        split = bare;
        skip = 2;
    }
    if (split < 0) {
        return QString();
    }
    QByteArray body = payload.mid(split + skip);
    const QString encoding =
        Dovra::MailHeaders::header(payload, "Content-Transfer-Encoding").trimmed().toLower();
    if (encoding == QLatin1String("base64")) {
        body = QByteArray::fromBase64(body);
    } else if (encoding == QLatin1String("quoted-printable")) {
        body = decodeQuotedPrintable(body);
    }
    static const QRegularExpression charsetPattern(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch charset =
        charsetPattern.match(Dovra::MailHeaders::header(payload, "Content-Type"));
    const QByteArray charsetName = charset.hasMatch() ? charset.captured(1).toLatin1() : QByteArray("UTF-8");
    QStringDecoder decoder(charsetName.constData());
    if (!decoder.isValid()) {
        // An unknown character set still shows what ASCII it holds rather than nothing.
        decoder = QStringDecoder(QStringDecoder::Utf8);
    }
    QString text = decoder.decode(body);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}
} // namespace

MessageListModel::MessageListModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_monitor(new Dovra::Monitor(this))
{
    Letterkit::SnoozeAttribute::registerType();
    m_monitor->setMimeTypeMonitored(QString::fromLatin1(Dovra::MailMimeType));
    connect(m_monitor, &Dovra::Monitor::itemAdded, this,
            [this](const Dovra::Item &item, const Dovra::Collection &collection) {
                if (collection.id() == m_collection || item.parentCollection().id() == m_collection) {
                    refresh({item.id()});
                }
            });
    connect(m_monitor, &Dovra::Monitor::itemChanged, this, [this](const Dovra::Item &item) {
        if (rowOf(item.id()) >= 0 || belongsHere(item)) {
            refresh({item.id()});
        }
    });
    connect(m_monitor, &Dovra::Monitor::itemsRemoved, this, [this](const Dovra::Item::List &items) {
        for (const Dovra::Item &item : items) {
            removeId(item.id());
        }
    });
    const auto ids = [](const Dovra::Item::List &items) {
        QList<Dovra::Item::Id> list;
        for (const Dovra::Item &item : items) {
            list.append(item.id());
        }
        return list;
    };
    connect(m_monitor, &Dovra::Monitor::itemsMoved, this,
            [this, ids](const Dovra::Item::List &items, const Dovra::Collection &source,
                        const Dovra::Collection &destination) {
                if (source.id() == m_collection || destination.id() == m_collection) {
                    refresh(ids(items));
                }
            });
    const auto linkChange = [this, ids](const Dovra::Item::List &items, const Dovra::Collection &collection) {
        if (collection.id() == m_collection) {
            refresh(ids(items));
        }
    };
    connect(m_monitor, &Dovra::Monitor::itemsLinked, this, linkChange);
    connect(m_monitor, &Dovra::Monitor::itemsUnlinked, this, linkChange);
}

MessageListModel::~MessageListModel() = default;

void MessageListModel::setCollection(Dovra::Collection::Id id)
{
    m_collection = id;
    beginResetModel();
    m_rows.clear();
    endResetModel();
    reload();
}

void MessageListModel::reload()
{
    const quint64 generation = ++m_generation;
    if (m_collection < 0) {
        m_loading = false;
        return;
    }
    m_loading = true;
    auto *job = new Dovra::ItemFetchJob(Dovra::Collection(m_collection), this);
    fullScope(job->fetchScope());
    connect(job, &VJob::result, this, [this, generation](VJob *done) { listingDone(done, generation); });
}

void MessageListModel::listingDone(VJob *job, quint64 generation)
{
    if (generation != m_generation) {
        return;
    }
    m_loading = false;
    if (job->error()) {
        Q_EMIT loadFailed(job->errorString());
        return;
    }
    QList<Message> rows;
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    for (const Dovra::Item &item : items) {
        rows.append(fromItem(item));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Message &a, const Message &b) {
        return a.date != b.date ? a.date > b.date : a.item.id() > b.item.id();
    });
    beginResetModel();
    m_rows = rows;
    endResetModel();
    Q_EMIT loaded();
}

void MessageListModel::refresh(const QList<Dovra::Item::Id> &ids)
{
    if (ids.isEmpty() || m_collection < 0) {
        return;
    }
    Dovra::Item::List items;
    for (const Dovra::Item::Id id : ids) {
        items.append(Dovra::Item(id));
    }
    auto *job = new Dovra::ItemFetchJob(items, this);
    fullScope(job->fetchScope());
    const quint64 generation = m_generation;
    connect(job, &VJob::result, this,
            [this, generation, ids](VJob *done) { refreshDone(done, generation, ids); });
}

void MessageListModel::refreshDone(VJob *job, quint64 generation, const QList<Dovra::Item::Id> &ids)
{
    if (generation != m_generation) {
        return;
    }
    if (job->error()) {
        // A message the store cannot read now is left as listed; the next notice or listing
        // brings it in step.
        Q_EMIT loadFailed(job->errorString());
        return;
    }
    QSet<Dovra::Item::Id> found;
    const Dovra::Item::List items = static_cast<Dovra::ItemFetchJob *>(job)->items();
    for (const Dovra::Item &item : items) {
        found.insert(item.id());
        if (belongsHere(item)) {
            upsert(fromItem(item));
        } else {
            removeId(item.id());
        }
    }
    for (const Dovra::Item::Id id : ids) {
        if (!found.contains(id)) {
            removeId(id); // gone from the store meanwhile
        }
    }
}

bool MessageListModel::belongsHere(const Dovra::Item &item) const
{
    if (m_collection < 0) {
        return false;
    }
    if (item.parentCollection().id() == m_collection) {
        return true;
    }
    const Dovra::Collection::List links = item.virtualReferences();
    return std::any_of(links.cbegin(), links.cend(),
                       [this](const Dovra::Collection &c) { return c.id() == m_collection; });
}

int MessageListModel::insertPosition(const Message &message) const
{
    const auto later = std::find_if(m_rows.cbegin(), m_rows.cend(), [&](const Message &row) {
        return row.date != message.date ? row.date < message.date : row.item.id() < message.item.id();
    });
    return int(later - m_rows.cbegin());
}

void MessageListModel::upsert(const Message &fresh)
{
    const int row = rowOf(fresh.item.id());
    Message message = fresh;
    // Without a Date header the date is when the store first showed the message here; a later
    // change of its flags must not move it to the top.
    if (row >= 0 && !message.dateFromHeader) {
        message.date = m_rows.at(row).date;
    }
    if (row >= 0 && m_rows.at(row).date == message.date) {
        m_rows[row] = message;
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
        Q_EMIT messageUpdated(message.item.id());
        return;
    }
    if (row >= 0) {
        removeId(message.item.id());
    }
    const int at = insertPosition(message);
    beginInsertRows(QModelIndex(), at, at);
    m_rows.insert(at, message);
    endInsertRows();
    if (row >= 0) {
        Q_EMIT messageUpdated(message.item.id());
    }
}

void MessageListModel::removeId(Dovra::Item::Id id)
{
    const int row = rowOf(id);
    if (row < 0) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

int MessageListModel::rowOf(Dovra::Item::Id id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).item.id() == id) {
            return row;
        }
    }
    return -1;
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return QVariant();
    }
    const Message &message = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case SenderColumn:
            return senderName(message.sender);
        case SubjectColumn:
            return message.subject.isEmpty() ? i18nc("@item a message without a subject", "(no subject)")
                                             : message.subject;
        case DateColumn:
            return message.date.isValid()
                       ? MissivoTime::listText(QLocale(), message.date, QDateTime::currentDateTime())
                       : QString();
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == SenderColumn) {
            return message.sender;
        }
        if (message.snoozed && message.wakeUp.isValid()) {
            return i18nc("@info:tooltip", "Snoozed until %1")
                .arg(QLocale().toString(message.wakeUp.toLocalTime(), QLocale::LongFormat));
        }
        break;
    case Qt::FontRole:
        if (message.unread) {
            QFont font;
            font.setBold(true);
            return font;
        }
        break;
    case ItemIdRole:
        return message.item.id();
    case UnreadRole:
        return message.unread;
    case SnoozedRole:
        return message.snoozed;
    case WakeUpRole:
        return message.wakeUp;
    }
    return QVariant();
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case SenderColumn:
        return i18nc("@title:column", "Sender");
    case SubjectColumn:
        return i18nc("@title:column", "Subject");
    case DateColumn:
        return i18nc("@title:column", "Date");
    }
    return QVariant();
}

MessageListModel::Message MessageListModel::fromItem(const Dovra::Item &item)
{
    Message message;
    message.item = item;
    message.sender = item.from();
    message.subject = item.subject();
    const QByteArray payload = item.payloadData();
    message.date =
        QDateTime::fromString(Dovra::MailHeaders::header(payload, "Date").trimmed(), Qt::RFC2822Date);
    message.dateFromHeader = message.date.isValid();
    if (!message.dateFromHeader) {
        message.date = item.modificationTime();
    }
    message.body = decodeBody(payload);
    message.unread = !item.hasFlag(Dovra::MessageFlags::Seen);
    message.snoozed = item.hasAttribute(Letterkit::SnoozeAttribute().type());
    if (const auto *mark = item.attribute<Letterkit::SnoozeAttribute>()) {
        message.wakeUp = mark->wakeUpDateTime();
    }
    return message;
}
