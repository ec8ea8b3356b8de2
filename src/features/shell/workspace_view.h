#pragma once

#include "shell/shell_services.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <map>

class QStackedWidget;

namespace brisklane {

class EmptyState;
class TabLayout;
class TerminalPane;
struct Pane;
struct WorkspaceTab;

// The tab contents of the work area: the empty state with no tab open, otherwise one TabLayout per tab, all
// kept alive and stacked, with only the selected one visible. Pane views are made once per pane id (by the
// pane screen when it exists, else a plain placeholder) and live until their pane closes, so a terminal keeps
// its state across tab switches and splits.
class WorkspaceView : public QWidget {
    Q_OBJECT

public:
    explicit WorkspaceView(const ShellServices& services, QWidget* parent = nullptr);

    EmptyState* emptyState() const { return _empty; }
    // The layout of the tab at `index`, or null.
    TabLayout* layoutAt(int index) const;
    QWidget* paneView(const QString& paneId) const;
    QWidget* current() const;
    // The close button of a split pane: a terminal whose session is still connected asks first.
    QCoro::Task<void> closePaneAsking(QString paneId);

private:
    void _refresh();
    QWidget* _viewOf(const QString& paneId);
    WorkspaceTab* _tabOfPane(const QString& paneId) const;
    // The window's title follows the remote title of this terminal (none: the plain name).
    void _followTitleOf(TerminalPane* pane);

    ShellServices _services;
    QStackedWidget* _stack;
    EmptyState* _empty;
    std::map<const WorkspaceTab*, TabLayout*> _layouts;
    std::map<QString, QPointer<QWidget>> _views;
    QMetaObject::Connection _titleWatch;
};

} // namespace brisklane
