/*
 * Lists the saved tunnels with their live state and provides the dialog that creates or edits one.
 * A change signal from the store or the forwarding service makes the panel throw its rows away and
 * build them anew, so rows hold no state of their own and refer to a tunnel by id. Edits run from
 * a row or the plus button through a card on the overlay to the store, and a tunnel that was
 * running is started again with its new values. Starting, stopping, saving and deleting are
 * coroutines that may outlast the widget that launched them, so whatever is needed after a
 * suspension is copied or guarded by a QPointer.
 */
#include "shell/forwards_panel.h"

#include "error.h"
#include "forwarding/forward_service.h"
#include "shell/dialogs.h"
#include "shell/form.h"
#include "shell/icon_tile.h"
#include "shell/panel_header.h"
#include "shell/panel_list.h"
#include "shell/panel_row.h"
#include "shell/shell_controller.h"
#include "shell/toggle_switch.h"
#include "shell/tool_icon.h"
#include "shell/user_task.h"
#include "storage/app_store.h"
#include "theme/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace brisklane {

namespace {

// The theme has no tertiary or secondary colour: the reconnecting state takes the amber of warnings.
const QColor reconnectingColor(0xF5, 0x9E, 0x0B);

// Searches by id and returns a pointer into store.forwards itself, or null when the id is unknown
// or empty of a match. The pointer goes stale as soon as the vector grows or loses an entry, so
// use it at once and keep the id for later.
const PortForward* findForward(const AppStore& store, const QString& id) {
    const auto it = std::find_if(store.forwards.begin(), store.forwards.end(),
                                 [&id](const PortForward& f) { return f.id == id; });
    return it == store.forwards.end() ? nullptr : &*it;
}

// A port typed by the user: a decimal number in 1..65535.
std::optional<int> portOf(const QString& text) {
    bool ok = false;
    // Base 10 makes "0x50" fail instead of being read as 80. " 8080 " gives 8080, while "0",
    // "70000" and an empty field all end in nullopt.
    const int port = text.trimmed().toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// Reduces a dialog's result to whether it has a value: the editor finishes with a string after a
// save and with nullopt on Cancel. The task is taken by value so that it lives in this coroutine's
// frame while it is awaited.
QCoro::Task<bool> closedSaved(QCoro::Task<std::optional<QString>> dialog) {
    co_return (co_await std::move(dialog)).has_value();
}

} // namespace

ForwardsPanel::ForwardsPanel(const ShellServices& services, QWidget* parent)
    : QWidget(parent)
    , _services(services) {
    setObjectName(QStringLiteral("ForwardsPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* add = new ToolIcon(QStringLiteral("plus"), QStringLiteral("New port forward"));
    add->setObjectName(QStringLiteral("NewForwardButton"));
    connect(add, &QAbstractButton::clicked, this, [this] { editForward(QString()); });
    column->addWidget(new PanelHeader(QStringLiteral("Tunnels"), {add}, this));
    _list = new PanelList(this);
    column->addWidget(_list, 1);
    // Both sources are needed: names, labels and hosts come from the store, while running,
    // reconnecting, errors and connection counts come from the service. Neither signal is awaited
    // for the first fill, hence the direct call below.
    connect(&services.store, &AppStore::changed, this, &ForwardsPanel::_rebuild);
    connect(&services.forwards, &ForwardService::changed, this, &ForwardsPanel::_rebuild);
    _rebuild();
}

// Looks the host up by id and puts "?" in its place when the store no longer has it. The count
// needs a running tunnel that is not reconnecting: with 2 open connections the text ends in " · 2
// open", with 0 nothing is added.
QString ForwardsPanel::statusText(const PortForward& forward, const AppStore& store,
                                  const ForwardService& service) {
    const auto host = std::find_if(store.hosts.begin(), store.hosts.end(),
                                   [&forward](const Host& h) { return h.id == forward.hostId; });
    QString text = (host != store.hosts.end() ? host->name : QStringLiteral("?")) + QStringLiteral(" · ") +
                   forward.summary();
    const int open = service.openConnections(forward.id);
    if (service.isRunning(forward.id) && !service.isReconnecting(forward.id) && open > 0)
        text += QStringLiteral(" · ") + QString::number(open) + QStringLiteral(" open");
    return text;
}

void ForwardsPanel::_rebuild() {
    _list->clear();
    const AppStore& store = _services.store;
    const ForwardService& service = _services.forwards;
    if (store.forwards.empty()) {
        // The hint depends on the hosts because editForward refuses to open the editor without
        // one.
        _list->setEmptyText(
            store.hosts.empty()
                ? QStringLiteral("Add a host first, then create a tunnel with +.")
                : QStringLiteral("No tunnels yet. Use + to forward a port or start a SOCKS proxy."));
        return;
    }
    for (const PortForward& forward : store.forwards) {
        const bool running = service.isRunning(forward.id);
        const bool reconnecting = service.isReconnecting(forward.id);
        PanelRow::Content content;
        IconTile::Look look{
            .icon = QStringLiteral("tunnel"), .color = &Theme::muted, .iconSize = 18, .tileSize = 22};
        // Reconnecting is tested before running, so it decides the icon when the service reports
        // both. The colour field takes a callable, which is why the constant is wrapped in a
        // lambda.
        if (reconnecting) {
            look.icon = QStringLiteral("sync-problem");
            look.color = [] { return reconnectingColor; };
        } else if (running) {
            look.color = &Theme::primary;
        }
        auto* leading = new IconTile(look);
        leading->setObjectName(QStringLiteral("ForwardIcon"));
        content.leading = leading;
        // A missing label and an empty one are treated alike: both fall back to the forward's
        // summary.
        content.title = forward.label.value_or(QString()).isEmpty() ? forward.summary() : *forward.label;
        content.subtitle = statusText(forward, store, service);
        if (const std::optional<QString> error = service.errorOf(forward.id)) {
            content.detail = *error;
            // While the tunnel is reconnecting its error shares the amber of the icon; otherwise
            // it takes the theme's error colour.
            content.detailColor = reconnecting ? reconnectingColor : Theme::error();
        }
        auto* toggle = new ToggleSwitch(nullptr, 0.8);
        toggle->setObjectName(QStringLiteral("ForwardSwitch"));
        toggle->setAccessibleName(content.title);
        // Set before toggled is connected. The other way round, building a row for a running
        // tunnel would itself call start.
        toggle->setChecked(running);
        // The handlers below run long after this loop, when the vector behind `forward` may have
        // changed, so they capture a copy of the id and look the tunnel up again when they need
        // its data.
        const QString id = forward.id;
        ForwardService& forwards = _services.forwards;
        AppStore& storeRef = _services.store;
        connect(toggle, &QAbstractButton::toggled, this, [this, &forwards, &storeRef, id](bool on) {
            if (on) {
                if (const PortForward* f = findForward(storeRef, id))
                    startUserTask(forwards.start(*f), QStringLiteral("Starting the tunnel"), this);
            } else {
                startUserTask(forwards.stop(id), QStringLiteral("Stopping the tunnel"), this);
            }
        });
        content.trailing = toggle;
        auto* row = new PanelRow(std::move(content));
        row->setObjectName(QStringLiteral("ForwardRow"));
        row->setProperty("forwardId", id);
        connect(row, &PanelRow::clicked, this, [this, id] { editForward(id); });
        connect(row, &PanelRow::contextRequested, this, [this, id](QPoint at) {
            startUserTask(showAppContextMenu(window(), at, menuFor(id)), QStringLiteral("The menu"), this);
        });
        _list->add(row);
    }
}

// Builds the menu for the state at the moment of opening: Stop for a running tunnel, Start for any
// other. The entries run later, when the panel may be gone, so they hold it through a QPointer and
// the id by value. Start fetches the tunnel from the store when tapped, and does nothing if it has
// been deleted by then.
std::vector<MenuItemSpec> ForwardsPanel::menuFor(const QString& forwardId) {
    QPointer<ForwardsPanel> self(this);
    ForwardService& forwards = _services.forwards;
    AppStore& store = _services.store;
    std::vector<MenuItemSpec> menu;
    menu.push_back(
        {.label = QStringLiteral("Edit"), .icon = QStringLiteral("edit"), .onTap = [self, forwardId] {
             if (self)
                 self->editForward(forwardId);
         }});
    if (forwards.isRunning(forwardId)) {
        menu.push_back({.label = QStringLiteral("Stop"),
                        .icon = QStringLiteral("stop"),
                        .onTap = [&forwards, forwardId, self] {
                            startUserTask(forwards.stop(forwardId), QStringLiteral("Stopping the tunnel"),
                                          self);
                        }});
    } else {
        menu.push_back({.label = QStringLiteral("Start"),
                        .icon = QStringLiteral("play"),
                        .onTap = [&forwards, &store, forwardId, self] {
                            if (const PortForward* f = findForward(store, forwardId))
                                startUserTask(forwards.start(*f), QStringLiteral("Starting the tunnel"),
                                              self);
                        }});
    }
    menu.push_back(MenuItemSpec::separator());
    menu.push_back({.label = QStringLiteral("Delete"),
                    .icon = QStringLiteral("trash"),
                    .onTap =
                        [self, forwardId] {
                            if (self)
                                startUserTask(self->deleteForward(forwardId),
                                              QStringLiteral("Deleting the tunnel"), self);
                        },
                    .danger = true});
    return menu;
}

// Stops the tunnel first, then removes it from the list and writes the store. The id is a by-value
// parameter because a coroutine keeps its own copy of such a parameter; a reference could outlive
// the menu entry that supplied it. The services and the overlay are fetched before the first
// suspension, and nothing of the panel is read after it.
QCoro::Task<void> ForwardsPanel::deleteForward(QString forwardId) {
    ForwardService& forwards = _services.forwards;
    AppStore& store = _services.store;
    QPointer<OverlayHost> notices(_services.controller.dialogContext());
    auto stopping = forwards.stop(forwardId);
    co_await std::move(stopping);
    // Erasing by id rather than by a position found earlier stays correct if the list changed
    // while the stop was awaited. An id that is already gone erases nothing.
    std::erase_if(store.forwards, [&forwardId](const PortForward& f) { return f.id == forwardId; });
    try {
        auto saving = store.save();
        co_await std::move(saving);
    } catch (const Error& error) {
        // The overlay may have been destroyed during the awaits; the QPointer is then null and the
        // message is dropped.
        if (notices)
            notices->showNotice(error.message(), true);
    }
}

void ForwardsPanel::editForward(const QString& forwardId) {
    OverlayHost* overlay = _services.controller.dialogContext();
    if (!overlay)
        return;
    if (_services.store.hosts.empty()) {
        overlay->showNotice(
            QStringLiteral("Add a host first: tunnels run through one of your SSH connections."));
        return;
    }
    // The card's result passes through closedSaved, so focusWorkWhenSaved receives true after a
    // save and false after Cancel. The overlay is handed over as the task's context, not this
    // panel.
    startUserTask(
        focusWorkWhenSaved(closedSaved(openCard(
                               *overlay, new ForwardEditor(_services.store, _services.forwards, forwardId))),
                           &_services.controller),
        QStringLiteral("Editing the tunnel"), overlay);
}

// Fills the fields from the stored tunnel, or with the defaults of a new one when the id is empty
// or unknown. The stored tunnel is read only during construction; save() looks it up again by id.
ForwardEditor::ForwardEditor(AppStore& store, ForwardService& service, const QString& forwardId,
                             QWidget* parent)
    : OverlayCard(parent)
    , _store(store)
    , _service(service)
    , _forwardId(forwardId) {
    const PortForward* existing = findForward(store, forwardId);
    const QString title = existing ? QStringLiteral("Edit port forward") : QStringLiteral("New port forward");
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addWidget(form::title(title, this));
    auto* body = new QWidget(this);
    body->setFixedWidth(460);
    auto* fields = new QVBoxLayout(body);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(12);

    _host = new QComboBox(body);
    _host->setObjectName(QStringLiteral("HostChoice"));
    _host->setAccessibleName(QStringLiteral("Host"));
    // Index 0 stays selected for a new tunnel and also when the tunnel's host is no longer in the
    // store; saving then assigns the first host. Each item carries the host's id as its data,
    // which save() reads back, so two hosts with the same name stay distinct.
    int hostIndex = 0;
    for (size_t i = 0; i < store.hosts.size(); ++i) {
        _host->addItem(store.hosts[i].name, store.hosts[i].id);
        if (existing && store.hosts[i].id == existing->hostId)
            hostIndex = int(i);
    }
    _host->setCurrentIndex(hostIndex);
    fields->addWidget(_host);

    const ForwardType type = existing ? existing->type : ForwardType::local;
    // The segment index is cast to and from ForwardType, so the order of these captions must match
    // the enum's values, and so must the texts in _update().
    _type = new SegmentedControl(
        {QStringLiteral("Local -L"), QStringLiteral("Remote -R"), QStringLiteral("SOCKS -D")}, int(type),
        body);
    _type->setObjectName(QStringLiteral("TypeSelector"));
    connect(_type, &SegmentedControl::selected, this, &ForwardEditor::_update);
    fields->addWidget(_type);
    _explanation = form::hint(QString(), body);
    _explanation->setObjectName(QStringLiteral("TypeExplanation"));
    fields->addWidget(_explanation);

    _port = form::lineEdit(QStringLiteral("PortField"), QStringLiteral("Port"),
                           existing ? QString::number(existing->bindPort) : QStringLiteral("8080"), body);
    auto* portBox = form::labelled(QStringLiteral("Port on this PC"), _port, body);
    // form::labelled creates the caption and returns only the column around it, so the caption is
    // fetched as the column's QLabel child. _update() rewords it for each type.
    _portLabel = portBox->findChild<QLabel*>();
    fields->addWidget(portBox);

    _targetRow = new QWidget(body);
    auto* targetLayout = new QHBoxLayout(_targetRow);
    targetLayout->setContentsMargins(0, 0, 0, 0);
    targetLayout->setSpacing(12);
    _targetHost = form::lineEdit(QStringLiteral("TargetHostField"), QStringLiteral("Destination host"),
                                 existing ? existing->targetHost : QStringLiteral("localhost"), _targetRow);
    auto* targetBox =
        form::labelled(QStringLiteral("Destination host (from server)"), _targetHost, _targetRow);
    _targetLabel = targetBox->findChild<QLabel*>();
    // A stored target port of 0 is what save() writes for a SOCKS tunnel. It is shown as 80, so
    // that switching such a tunnel to another type starts from a valid port.
    _targetPort = form::lineEdit(QStringLiteral("TargetPortField"), QStringLiteral("Port"),
                                 existing && existing->targetPort != 0 ? QString::number(existing->targetPort)
                                                                       : QStringLiteral("80"),
                                 _targetRow);
    targetLayout->addWidget(targetBox, 3);
    targetLayout->addWidget(form::labelled(QStringLiteral("Port"), _targetPort, _targetRow), 1);
    fields->addWidget(_targetRow);

    _label = form::lineEdit(QStringLiteral("LabelField"), QStringLiteral("Label (optional)"),
                            existing ? existing->label.value_or(QString()) : QString(), body);
    fields->addWidget(form::labelled(QStringLiteral("Label (optional)"), _label, body));

    _othersBox = new QWidget(body);
    auto* othersLayout = new QVBoxLayout(_othersBox);
    othersLayout->setContentsMargins(0, 0, 0, 0);
    othersLayout->setSpacing(2);
    _others = new QCheckBox(QStringLiteral("Allow other devices on my network"), _othersBox);
    _others->setObjectName(QStringLiteral("OthersBox"));
    _others->setChecked(existing && existing->bindHost == QLatin1String("0.0.0.0"));
    othersLayout->addWidget(_others);
    auto* othersHint = form::hint(QStringLiteral("Listens on 0.0.0.0 instead of 127.0.0.1"), _othersBox);
    othersHint->setContentsMargins(24, 0, 0, 0);
    othersLayout->addWidget(othersHint);
    fields->addWidget(_othersBox);
    _autoStart = new QCheckBox(QStringLiteral("Start when Brisklane opens"), body);
    _autoStart->setObjectName(QStringLiteral("AutoStartBox"));
    _autoStart->setChecked(existing && existing->autoStart);
    fields->addWidget(_autoStart);
    _error = new QLabel(body);
    _error->setObjectName(QStringLiteral("ForwardError"));
    // Messages can come from a caught Error, and plain text shows any markup characters in them
    // literally.
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->setFont(Theme::font(12));
    _error->setProperty("tone", QStringLiteral("error"));
    _error->hide();
    fields->addWidget(_error);
    column->addWidget(body);

    const form::CancelSave buttons = form::addCancelSaveRow(column, this);
    connect(buttons.cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(buttons.save, &QPushButton::clicked, this,
            [this] { startUserTask(save(), QStringLiteral("Saving the tunnel"), this); });
    // Enter in a text field takes the same path as the Save button, including its checks and its
    // guard against a second run.
    for (QLineEdit* field : {_port, _targetHost, _targetPort, _label})
        connect(field, &QLineEdit::returnPressed, this,
                [this] { startUserTask(save(), QStringLiteral("Saving the tunnel"), this); });
    setInitialFocus(_port);
    // Must come after the widgets it changes exist. It also supplies the first explanation, since
    // the label was created empty.
    _update();
}

// Adapts the form to the chosen type. A SOCKS proxy has no fixed destination, so that row
// disappears, and a remote tunnel listens on the server, so the box about this PC's network does
// too. Hidden fields keep their contents and return unchanged when the type is switched back.
void ForwardEditor::_update() {
    static const QString explanations[] = {
        QStringLiteral("A port on this PC reaches a host:port as seen from the server."),
        QStringLiteral("A port on the server reaches a host:port as seen from this PC."),
        QStringLiteral("A SOCKS5 proxy on this PC. Point a browser or app at it."),
    };
    const auto type = ForwardType(_type->current());
    _explanation->setText(explanations[_type->current()]);
    _portLabel->setText(type == ForwardType::remote ? QStringLiteral("Port on the server")
                                                    : QStringLiteral("Port on this PC"));
    _targetRow->setVisible(type != ForwardType::dynamic);
    _targetLabel->setText(type == ForwardType::remote ? QStringLiteral("Target host (from this PC)")
                                                      : QStringLiteral("Destination host (from server)"));
    _othersBox->setVisible(type != ForwardType::remote);
}

QString ForwardEditor::errorText() const {
    // Asks whether the label was explicitly hidden, not whether it is on screen: isVisible() would
    // also be false while the card itself is not shown.
    return _error->isHidden() ? QString() : _error->text();
}

// Checks the input, builds a PortForward, stores it, starts it again if it was running and closes
// the card. The first failed check shows its message and leaves the card open with nothing stored.
// The checks run without suspending, so _saving needs to be set only just before the first await.
QCoro::Task<void> ForwardEditor::save() {
    if (_saving)
        co_return;
    const auto type = ForwardType(_type->current());
    auto fail = [this](const QString& text) {
        _error->setText(text);
        _error->show();
    };
    const std::optional<int> port = portOf(_port->text());
    if (!port) {
        fail(QStringLiteral("Enter a port between 1 and 65535."));
        co_return;
    }
    int targetPort = 0;
    // The destination fields are hidden for SOCKS, so they are not checked and the target port
    // stays 0.
    if (type != ForwardType::dynamic) {
        const std::optional<int> target = portOf(_targetPort->text());
        if (!target) {
            fail(QStringLiteral("Enter a destination port between 1 and 65535."));
            co_return;
        }
        targetPort = *target;
        if (_targetHost->text().trimmed().isEmpty()) {
            fail(QStringLiteral("Enter a destination host."));
            co_return;
        }
    }
    // Local and SOCKS tunnels both listen on this PC, so they compete for ports; a remote one
    // binds on the server and is left out on both sides. With a SOCKS tunnel on 1080, a local one
    // on 1080 is refused whether or not either is running, and whatever address each binds. The
    // tunnel's own entry is skipped, or saving it with an unchanged port would fail.
    if (type != ForwardType::remote) {
        for (const PortForward& other : _store.forwards) {
            if (other.id != _forwardId && other.type != ForwardType::remote && other.bindPort == *port) {
                fail(QStringLiteral("Another tunnel already uses port ") + QString::number(*port) +
                     QStringLiteral(" on this PC."));
                co_return;
            }
        }
    }
    PortForward forward;
    // The id is reused only while the tunnel is still stored. If it was deleted with the editor
    // open, the forward keeps the id it was constructed with.
    if (!_forwardId.isEmpty() && findForward(_store, _forwardId))
        forward.id = _forwardId;
    forward.hostId = _host->currentData().toString();
    forward.type = type;
    // The type is tested as well because the box keeps its tick while hidden: ticked under Local
    // and then switched to Remote, it must not yield 0.0.0.0.
    forward.bindHost = _others->isChecked() && type != ForwardType::remote ? QStringLiteral("0.0.0.0")
                                                                           : QStringLiteral("127.0.0.1");
    forward.bindPort = *port;
    forward.targetHost = _targetHost->text().trimmed();
    forward.targetPort = targetPort;
    const QString label = _label->text().trimmed();
    forward.label = label.isEmpty() ? std::nullopt : std::optional<QString>(label);
    forward.autoStart = _autoStart->isChecked();
    const bool wasRunning = _service.isRunning(forward.id);

    _saving = true;
    // The card can be destroyed during an await. From here on members are touched only after
    // checking `self`, and the service is reached through a local reference.
    QPointer<ForwardEditor> self(this);
    ForwardService& service = _service;
    try {
        auto saving = _store.upsertForward(forward);
        co_await std::move(saving);
    } catch (const Error& error) {
        // Clearing _saving lets the user try again from the same card, with the entered values
        // still in place.
        if (self) {
            _saving = false;
            fail(error.message());
        }
        co_return;
    }
    // Does not depend on `self`: the stored tunnel has changed, so it is started with its new
    // values even if the card has gone.
    if (wasRunning) {
        auto restarting = service.start(forward);
        co_await std::move(restarting);
    }
    // The text itself is not examined by closedSaved; having a value is what tells a save from
    // Cancel.
    if (self)
        finish(QStringLiteral("saved"));
}

} // namespace brisklane
