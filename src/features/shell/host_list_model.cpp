#include "shell/host_list_model.h"

#include "shell/host_list.h"

#include <algorithm>

namespace brisklane {

HostListModel::HostListModel(QObject* parent)
    : QAbstractListModel(parent) {}

std::vector<HostListModel::Entry> HostListModel::_entriesOf(const std::vector<Host>& hosts) {
    std::vector<Entry> out;
    out.reserve(hosts.size() + 16);
    // hostlist::filtered's order (group, then name), without its per-host search text: this runs on every
    // change of the store.
    std::vector<const Host*> sorted;
    sorted.reserve(hosts.size());
    for (const Host& host : hosts)
        sorted.push_back(&host);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Host* a, const Host* b) {
        const QString& ga = a->group ? *a->group : QString();
        const QString& gb = b->group ? *b->group : QString();
        return ga != gb ? ga < gb : a->name < b->name;
    });
    QString group;
    for (const Host* host : sorted) {
        const QString hostGroup = host->group.value_or(QString());
        if (hostGroup != group && !hostGroup.isEmpty())
            out.push_back({.kind = Kind::heading, .title = hostGroup, .group = hostGroup});
        group = hostGroup;
        out.push_back(
            {.kind = Kind::host,
             .hostId = host->id,
             .title = host->name,
             .subtitle = hostlist::subtitle(*host),
             .group = hostGroup,
             .search = (host->name + QLatin1Char(' ') + host->host + QLatin1Char(' ') + hostGroup).toLower(),
             .ai = host->allowAi,
             .aiReadOnly = host->aiReadOnly});
    }
    return out;
}

void HostListModel::sync(const std::vector<Host>& hosts) {
    std::vector<Entry> next = _entriesOf(hosts);
    const size_t oldSize = _entries.size();
    const size_t newSize = next.size();
    // The rows that stay where they are: a common head and a common tail.
    size_t head = 0;
    while (head < oldSize && head < newSize && _entries[head].sameRow(next[head]))
        ++head;
    size_t tail = 0;
    while (tail < oldSize - head && tail < newSize - head &&
           _entries[oldSize - 1 - tail].sameRow(next[newSize - 1 - tail]))
        ++tail;

    // Rows kept in place whose text or marks changed, told in runs.
    const auto changedIn = [&](size_t from, size_t to, size_t shift) {
        size_t i = from;
        while (i < to) {
            if (_entries[i] == next[i + shift]) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < to && !(_entries[end] == next[end + shift]))
                ++end;
            for (size_t k = i; k < end; ++k)
                _entries[k] = next[k + shift];
            Q_EMIT dataChanged(index(int(i)), index(int(end - 1)));
            i = end;
        }
    };
    changedIn(0, head, 0);
    // The rows from the head's end to the tail's start are replaced.
    if (oldSize - tail > head) {
        beginRemoveRows({}, int(head), int(oldSize - tail - 1));
        _entries.erase(_entries.begin() + qsizetype(head), _entries.begin() + qsizetype(oldSize - tail));
        endRemoveRows();
    }
    if (newSize - tail > head) {
        beginInsertRows({}, int(head), int(newSize - tail - 1));
        _entries.insert(_entries.begin() + qsizetype(head),
                        std::make_move_iterator(next.begin() + qsizetype(head)),
                        std::make_move_iterator(next.begin() + qsizetype(newSize - tail)));
        endInsertRows();
    }
    const size_t tailStart = newSize - tail;
    changedIn(tailStart, newSize, 0);
}

int HostListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant HostListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_entries.size()))
        return {};
    const Entry& e = _entries[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.title;
    case kindRole:
        return int(e.kind);
    case hostIdRole:
        return e.hostId;
    case subtitleRole:
        return e.subtitle;
    case groupRole:
        return e.group;
    case aiRole:
        return e.ai;
    case aiReadOnlyRole:
        return e.aiReadOnly;
    case searchRole:
        return e.search;
    default:
        return {};
    }
}

Qt::ItemFlags HostListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Headings are not rows to act on: the keyboard passes over them.
    return _entries[size_t(index.row())].kind == Kind::host ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                                            : Qt::NoItemFlags;
}

int HostListModel::rowOf(const QString& hostId) const {
    for (size_t i = 0; i < _entries.size(); ++i) {
        if (_entries[i].kind == Kind::host && _entries[i].hostId == hostId)
            return int(i);
    }
    return -1;
}

} // namespace brisklane
