#pragma once

#include "models/port_forward.h"
#include "shell/app_context_menu.h"
#include "shell/overlay_host.h"
#include "shell/shell_services.h"

#include <QCoroTask>
#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace brisklane {

class PanelList;
class SegmentedControl;

// The side panel of saved tunnels with their live state from the forwarding service: running, open
// connections, reconnecting, error. The switch of a row starts or stops it; a click edits it. Rebuilds its
// rows on every change of the forwarding service or the store.
class ForwardsPanel : public QWidget {
    Q_OBJECT

public:
    explicit ForwardsPanel(const ShellServices& services, QWidget* parent = nullptr);

    std::vector<MenuItemSpec> menuFor(const QString& forwardId);
    PanelList* list() const { return _list; }

    // The second line of a row: "host · summary", then " · N open" while running with connections. An error
    // shows in full on a line of its own under it (the row's detail).
    static QString statusText(const PortForward& forward, const AppStore& store,
                              const ForwardService& service);
    // Opens the tunnel editor (empty id: a new tunnel); with no host it shows a notice instead.
    void editForward(const QString& forwardId);
    QCoro::Task<void> deleteForward(QString forwardId);

private:
    void _rebuild();

    ShellServices _services;
    PanelList* _list;
};

// The dialog that creates or changes a tunnel: host, type, ports, destination, label, the other-devices
// and start-on-open boxes. Save checks the ports, the destination and a port clash on this PC, stores the
// tunnel and restarts it when it was running.
class ForwardEditor : public OverlayCard {
    Q_OBJECT

public:
    ForwardEditor(AppStore& store, ForwardService& service, const QString& forwardId,
                  QWidget* parent = nullptr);

    QCoro::Task<void> save();
    QString errorText() const;

private:
    void _update();

    AppStore& _store;
    ForwardService& _service;
    QString _forwardId;
    bool _saving = false;

    QComboBox* _host;
    SegmentedControl* _type;
    QLabel* _explanation;
    QLabel* _portLabel;
    QLineEdit* _port;
    QWidget* _targetRow;
    QLabel* _targetLabel;
    QLineEdit* _targetHost;
    QLineEdit* _targetPort;
    QLineEdit* _label;
    QWidget* _othersBox;
    QCheckBox* _others;
    QCheckBox* _autoStart;
    QLabel* _error;
};

} // namespace brisklane
