#pragma once

#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

namespace brisklane {

// The filter over a HostListModel: a host row stays when its lower-cased "name address group" contains the
// filter text, a heading stays while one of its group's hosts does. An empty filter keeps every row. The
// source's order is kept (the proxy does not sort).
class HostFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit HostFilterModel(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;

    // `text` is compared without regard to case.
    void setFilterText(const QString& text);
    QString filterText() const { return _filter; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    void _collectGroups();

    QString _filter;       // lower-cased
    QSet<QString> _groups; // groups with a matching host, while filtering
};

} // namespace brisklane
