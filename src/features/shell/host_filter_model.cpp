#include "shell/host_filter_model.h"

#include "shell/host_list_model.h"

namespace brisklane {

HostFilterModel::HostFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent) {}

void HostFilterModel::setSourceModel(QAbstractItemModel* source) {
    QSortFilterProxyModel::setSourceModel(source);
    if (!source)
        return;
    // A heading's fate depends on other rows: whenever the source changes while filtering, the groups with a
    // match are collected again and the filter runs again. Connected after the proxy's own handlers, so that
    // the proxy has taken the change in before its rows are filtered again.
    const auto recollect = [this] {
        if (!_filter.isEmpty()) {
            _collectGroups();
            invalidateFilter();
        }
    };
    connect(source, &QAbstractItemModel::rowsInserted, this, recollect);
    connect(source, &QAbstractItemModel::rowsRemoved, this, recollect);
    connect(source, &QAbstractItemModel::dataChanged, this, recollect);
    connect(source, &QAbstractItemModel::modelReset, this, recollect);
}

void HostFilterModel::setFilterText(const QString& text) {
    const QString lowered = text.toLower();
    if (lowered == _filter)
        return;
    _filter = lowered;
    _collectGroups();
    invalidateFilter();
}

void HostFilterModel::_collectGroups() {
    _groups.clear();
    const QAbstractItemModel* source = sourceModel();
    if (!source || _filter.isEmpty())
        return;
    const int rows = source->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = source->index(row, 0);
        if (index.data(HostListModel::kindRole).toInt() == int(HostListModel::Kind::host) &&
            index.data(HostListModel::searchRole).toString().contains(_filter))
            _groups.insert(index.data(HostListModel::groupRole).toString());
    }
}

bool HostFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (_filter.isEmpty())
        return true;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (index.data(HostListModel::kindRole).toInt() == int(HostListModel::Kind::heading))
        return _groups.contains(index.data(HostListModel::groupRole).toString());
    return index.data(HostListModel::searchRole).toString().contains(_filter);
}

} // namespace brisklane
