#pragma once

#include "shell/app_context_menu.h"
#include "shell/shell_services.h"

#include <QWidget>

#include <vector>

class QLineEdit;

namespace brisklane {

class PanelList;

// The side panel that launches file browsers: the saved hosts, filtered and sorted like the hosts panel but
// without group headings. A click shows the host's SFTP tab (opening one when there is none); a dot marks
// hosts that have one, in the primary colour when it is the current tab.
class SftpPanel : public QWidget {
    Q_OBJECT

public:
    explicit SftpPanel(const ShellServices& services, QWidget* parent = nullptr);

    std::vector<MenuItemSpec> menuFor(const QString& hostId);
    PanelList* list() const { return _list; }
    QLineEdit* filterField() const { return _filter; }

private:
    void _rebuild();

    ShellServices _services;
    QString _filterText; // lower-cased
    QString _shown;      // what the rows show, to tell whether a change touches them
    QLineEdit* _filter;
    PanelList* _list;
};

} // namespace brisklane
