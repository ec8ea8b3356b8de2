/*
 * Holds the open tabs as binary trees of panes and opens, splits, closes, saves and restores them.
 * A node has either a pane or both halves, and the recursive code relies on that. Panes come from
 * `_makePane`, which also starts a terminal's session; a tree changes shape by moving owned nodes,
 * so a surviving pane keeps its address. Operations look a pane up by id from the root instead of
 * keeping pointers to nodes. A saved layout first becomes a `NodePlan`, and only a plan with
 * something left in it is built into panes.
 */
#include "workspace/workspace.h"

#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"

namespace brisklane {

namespace {

// Appends the leaves depth-first. The tab title, the saved focus index and the focus after a close
// depend on this order.
void collectPanes(const LayoutNode& node, std::vector<Pane*>& out) {
    if (node.pane) {
        out.push_back(node.pane.get());
        return;
    }
    if (node.first)
        collectPanes(*node.first, out);
    if (node.second)
        collectPanes(*node.second, out);
}

// The leaf of `paneId`, depth-first, first before second.
LayoutNode* findLeaf(LayoutNode& node, const QString& paneId) {
    if (node.pane)
        return node.pane->id == paneId ? &node : nullptr;
    LayoutNode* found = node.first ? findLeaf(*node.first, paneId) : nullptr;
    return found ? found : (node.second ? findLeaf(*node.second, paneId) : nullptr);
}

// The split one of whose halves is the leaf of `paneId`.
LayoutNode* findParent(LayoutNode& node, const QString& paneId) {
    if (node.pane)
        return nullptr;
    for (LayoutNode* child : {node.first.get(), node.second.get()}) {
        if (child && child->pane && child->pane->id == paneId)
            return &node;
    }
    LayoutNode* found = node.first ? findParent(*node.first, paneId) : nullptr;
    return found ? found : (node.second ? findParent(*node.second, paneId) : nullptr);
}

std::unique_ptr<LayoutNode> leaf(std::unique_ptr<Pane> pane) {
    auto node = std::make_unique<LayoutNode>();
    node->pane = std::move(pane);
    return node;
}

// The integer under `key`, or `fallback` when there is none or it is no integer.
int intOr(const Json& object, const char* key, int fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// Recursion ends at the leaves, and a split is dereferenced on both sides without a check. Pane
// ids are not written, since a pane gets a fresh one from `newId` when it is built again.
Json nodeJson(const LayoutNode& node) {
    Json out = Json::object();
    if (node.pane) {
        out["kind"] = node.pane->kind == PaneKind::sftp ? "sftp" : "terminal";
        out["hostId"] = node.pane->hostId.toStdString();
        return out;
    }
    out["vertical"] = node.vertical;
    out["ratio"] = node.ratio;
    out["first"] = nodeJson(*node.first);
    out["second"] = nodeJson(*node.second);
    return out;
}

} // namespace

// What a saved layout node becomes: a leaf's kind and host, or a split of two halves. Hosts that are gone
// (and malformed nodes) leave an empty plan, and a split with one half left is that half.
struct Workspace::NodePlan {
    bool vertical = false;
    double ratio = 0.5;
    // Set in a leaf; empty in a split, where `first` and `second` are both set.
    std::optional<PaneKind> kind;
    QString hostId;
    std::unique_ptr<NodePlan> first;
    std::unique_ptr<NodePlan> second;

    static std::unique_ptr<NodePlan> from(const Json& node, AppStore& store, int depth) {
        // The root has depth 0, so nodes down to depth 32 are read and deeper ones dropped, which
        // bounds the recursion on a damaged file.
        if (!node.is_object() || depth > 32)
            return nullptr;
        auto plan = std::make_unique<NodePlan>();
        // The presence of "kind" alone decides that a node is a leaf; its halves, if it has any,
        // are then ignored.
        if (const auto kind = node.find("kind"); kind != node.end()) {
            const auto host = node.find("hostId");
            if (!kind->is_string() || host == node.end() || !host->is_string())
                return nullptr;
            plan->hostId = QString::fromStdString(host->get<std::string>());
            if (!store.hostById(plan->hostId))
                return nullptr;
            // Any string other than "sftp" gives a terminal.
            plan->kind = kind->get<std::string>() == "sftp" ? PaneKind::sftp : PaneKind::terminal;
            return plan;
        }
        auto first = node.contains("first") ? from(node["first"], store, depth + 1) : nullptr;
        auto second = node.contains("second") ? from(node["second"], store, depth + 1) : nullptr;
        // With one half gone the other is returned in place of the split; with both gone `second`
        // is null, and so is the result.
        if (!first || !second)
            return first ? std::move(first) : std::move(second);
        const auto vertical = node.find("vertical");
        plan->vertical = vertical != node.end() && vertical->is_boolean() && vertical->get<bool>();
        const auto ratio = node.find("ratio");
        // A saved 0.97 becomes 0.9 and 0 becomes 0.1, so neither half can shrink to nothing.
        plan->ratio =
            ratio != node.end() && ratio->is_number() ? std::clamp(ratio->get<double>(), 0.1, 0.9) : 0.5;
        plan->first = std::move(first);
        plan->second = std::move(second);
        return plan;
    }
};

// Has side effects: each terminal leaf starts its session through `_makePane`. The halves are
// dereferenced unchecked because `NodePlan::from` gives a split only when both exist.
std::unique_ptr<LayoutNode> Workspace::_build(const NodePlan& plan) {
    if (plan.kind)
        return leaf(_makePane(*plan.kind, plan.hostId));
    auto node = std::make_unique<LayoutNode>();
    node->vertical = plan.vertical;
    node->ratio = plan.ratio;
    node->first = _build(*plan.first);
    node->second = _build(*plan.second);
    return node;
}

// Defined here because it needs the complete type, which the header only declares.
void DeleteLater::operator()(TerminalSession* session) const {
    if (session)
        session->deleteLater();
}

std::vector<Pane*> LayoutNode::panes() const {
    std::vector<Pane*> out;
    collectPanes(*this, out);
    return out;
}

QString WorkspaceTab::title(const AppStore& store) const {
    const std::vector<Pane*> panes = root->panes();
    // Relies on the tab having at least one pane, since `front` on an empty list is undefined.
    const Pane& pane = *panes.front();
    QString base;
    if (pane.session) {
        base = pane.session->title();
    } else {
        const auto it = std::find_if(store.hosts.begin(), store.hosts.end(),
                                     [&](const Host& h) { return h.id == pane.hostId; });
        base = it != store.hosts.end() ? it->name : QStringLiteral("host");
    }
    // Three panes with the base "web" give "web +2"; the SFTP prefix is left out in that case.
    if (panes.size() > 1)
        return QStringLiteral("%1 +%2").arg(base, QString::number(panes.size() - 1));
    if (pane.kind == PaneKind::sftp)
        return QStringLiteral("SFTP: ") + base;
    return base;
}

Workspace::Workspace(AppStore& store, SessionFactory makeSession, QObject* parent)
    : QObject(parent)
    , _store(store)
    , _makeSession(std::move(makeSession)) {}

Workspace::~Workspace() = default;

Workspace& Workspace::instance() {
    static Workspace workspace(AppStore::instance(), [](const QString& hostId) {
        return new TerminalSession(hostId, SshPool::instance(), AppStore::instance());
    });
    return workspace;
}

std::unique_ptr<Pane> Workspace::_makePane(PaneKind kind, const QString& hostId) {
    auto pane = std::make_unique<Pane>();
    pane->kind = kind;
    pane->hostId = hostId;
    if (kind == PaneKind::terminal) {
        // The pane owns the session from here on. It starts before the pane is in a tab, so
        // `tabOf` finds nothing for it during `start`.
        pane->session.reset(_makeSession(hostId));
        pane->session->start();
    }
    return pane;
}

void Workspace::_appendTab(std::unique_ptr<Pane> pane) {
    auto tab = std::make_unique<WorkspaceTab>();
    // The id is copied first, because `pane` is null after the move below.
    tab->focusedPaneId = pane->id;
    tab->root = leaf(std::move(pane));
    _tabs.push_back(std::move(tab));
    _activeIndex = int(_tabs.size()) - 1;
    Q_EMIT changed();
}

// Tabs are told apart by address, not by content; -1 tells the callers that the tab is not in this
// workspace.
int Workspace::_indexOf(const WorkspaceTab& tab) const {
    const auto it = std::find_if(_tabs.begin(), _tabs.end(), [&](const auto& t) { return t.get() == &tab; });
    return it == _tabs.end() ? -1 : int(it - _tabs.begin());
}

bool Workspace::openTerminal(const QString& hostId) {
    _appendTab(_makePane(PaneKind::terminal, hostId));
    return true;
}

void Workspace::openSftp(const QString& hostId) {
    _appendTab(_makePane(PaneKind::sftp, hostId));
}

int Workspace::sftpTabIndex(const QString& hostId) const {
    for (size_t i = 0; i < _tabs.size(); ++i) {
        // Null when the root is a split, so an SFTP pane that shares its tab is passed over.
        const Pane* pane = _tabs[i]->root->pane.get();
        if (pane && pane->kind == PaneKind::sftp && pane->hostId == hostId)
            return int(i);
    }
    return -1;
}

void Workspace::showSftp(const QString& hostId) {
    if (const int index = sftpTabIndex(hostId); index >= 0)
        select(index);
    else
        openSftp(hostId);
}

bool Workspace::split(bool vertical, PaneKind kind) {
    if (_activeIndex < 0 || _activeIndex >= int(_tabs.size()))
        return false;
    WorkspaceTab& tab = *_tabs[size_t(_activeIndex)];
    LayoutNode* node = findLeaf(*tab.root, tab.focusedPaneId);
    if (!node)
        return false;
    // Made while `node->pane` is still there to give the host; the next lines move it away.
    std::unique_ptr<Pane> added = _makePane(kind, node->pane->hostId);
    tab.focusedPaneId = added->id;
    // The leaf turns into the split in place: moving its pane out leaves `node->pane` null, and
    // the node above needs no change. When a lone pane A is split, the root becomes a split of A
    // and the new pane.
    node->first = leaf(std::move(node->pane));
    node->second = leaf(std::move(added));
    node->vertical = vertical;
    Q_EMIT changed();
    return true;
}

void Workspace::focus(WorkspaceTab& tab, const QString& paneId) {
    if (tab.focusedPaneId == paneId)
        return;
    tab.focusedPaneId = paneId;
    Q_EMIT changed();
}

void Workspace::closePane(WorkspaceTab& tab, const QString& paneId) {
    const int index = _indexOf(tab);
    LayoutNode* node = index >= 0 ? findLeaf(*tab.root, paneId) : nullptr;
    if (!node)
        return;
    if (node->pane->session)
        node->pane->session->close();
    // A root leaf has no sibling to move up. Past this point the leaf has a parent, so
    // `findParent` does not give null.
    if (node == tab.root.get()) {
        closeTab(index);
        return;
    }
    LayoutNode* parent = findParent(*tab.root, paneId);
    const bool closingFirst = parent->first.get() == node;
    // Both halves are taken out before the parent is overwritten, or the assignments below would
    // destroy them. Closing A in A | (B / C) turns the parent into the split B / C, with that
    // split's direction and ratio; if the sibling is a leaf, the parent gets its pane and two null
    // halves. `closed` keeps the old leaf until this method returns, after `changed` has been
    // delivered.
    std::unique_ptr<LayoutNode> kept = std::move(closingFirst ? parent->second : parent->first);
    std::unique_ptr<LayoutNode> closed = std::move(closingFirst ? parent->first : parent->second);
    parent->pane = std::move(kept->pane);
    parent->vertical = kept->vertical;
    parent->ratio = kept->ratio;
    parent->first = std::move(kept->first);
    parent->second = std::move(kept->second);
    // The focus goes to the first pane of the subtree that moved up, B in the example.
    tab.focusedPaneId = parent->panes().front()->id;
    Q_EMIT changed();
}

void Workspace::closeTab(int index) {
    if (index < 0 || index >= int(_tabs.size()))
        return;
    // Sessions are closed while the tab still owns them; erasing it only schedules their deletion.
    for (Pane* pane : _tabs[size_t(index)]->root->panes()) {
        if (pane->session)
            pane->session->close();
    }
    _tabs.erase(_tabs.begin() + index);
    // Closing the only tab makes the index -1, which `split` and `focusedTerminal` read as no
    // selected tab.
    if (_activeIndex >= int(_tabs.size()))
        _activeIndex = int(_tabs.size()) - 1;
    Q_EMIT changed();
}

void Workspace::select(int index) {
    if (index < 0 || index >= int(_tabs.size()))
        return;
    _activeIndex = index;
    Q_EMIT changed();
}

void Workspace::setBroadcast(WorkspaceTab& tab, bool on) {
    if (tab.broadcast == on || _indexOf(tab) < 0)
        return;
    tab.broadcast = on;
    Q_EMIT changed();
}

WorkspaceTab* Workspace::tabOf(const TerminalSession& session) const {
    for (const auto& tab : _tabs) {
        for (const Pane* pane : tab->root->panes()) {
            if (pane->session.get() == &session)
                return tab.get();
        }
    }
    return nullptr;
}

void Workspace::sendTyped(TerminalSession& session, const QByteArray& bytes) {
    // Capturing by reference is enough, since `encode` is used only during this call.
    sendTyped(session, [&bytes](const TerminalModes&) { return bytes; });
}

void Workspace::sendTyped(TerminalSession& session,
                          const std::function<QByteArray(const TerminalModes&)>& encode) {
    const WorkspaceTab* tab = tabOf(session);
    // A session that is in no tab takes this path too and gets its input alone.
    if (!tab || !tab->broadcast) {
        session.noteUserTyping();
        session.sendBytes(encode(session.terminal().modes()));
        return;
    }
    for (const Pane* pane : tab->root->panes()) {
        // SFTP panes have no session and are passed over. The loop reaches `session` itself as
        // well, so it needs no separate send.
        if (pane->session) {
            pane->session->noteUserTyping();
            pane->session->sendBytes(encode(pane->session->terminal().modes()));
        }
    }
}

Json Workspace::layout() const {
    Json tabs = Json::array();
    for (const auto& tab : _tabs) {
        const std::vector<Pane*> panes = tab->root->panes();
        // The focus is saved as a position, because ids change on a restore: with panes A, B, C
        // and B focused, 1 is written.
        const auto focused = std::find_if(panes.begin(), panes.end(),
                                          [&](const Pane* pane) { return pane->id == tab->focusedPaneId; });
        Json entry = Json::object();
        entry["root"] = nodeJson(*tab->root);
        entry["focused"] = focused == panes.end() ? 0 : int(focused - panes.begin());
        tabs.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["tabs"] = std::move(tabs);
    out["selected"] = _activeIndex;
    return out;
}

int Workspace::restoreLayout(const Json& saved) {
    if (!saved.is_object() || !saved.contains("tabs") || !saved["tabs"].is_array())
        return 0;
    const int before = int(_tabs.size());
    int selected = -1;
    const Json& tabs = saved["tabs"];
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (!tabs[i].is_object() || !tabs[i].contains("root"))
            continue;
        // Planning comes before building so that a tab with no usable pane starts no session.
        const std::unique_ptr<NodePlan> plan = NodePlan::from(tabs[i]["root"], _store, 0);
        if (!plan)
            continue;
        auto tab = std::make_unique<WorkspaceTab>();
        tab->root = _build(*plan);
        const std::vector<Pane*> panes = tab->root->panes();
        const int focused = intOr(tabs[i], "focused", 0);
        // A negative index or one past the end falls back to the first pane, which exists because
        // a plan has at least one leaf.
        tab->focusedPaneId =
            panes[focused >= 0 && std::size_t(focused) < panes.size() ? std::size_t(focused) : 0]->id;
        // The saved index counts saved tabs, while `selected` counts open ones. With nothing open
        // before, three saved tabs, 2 selected and tab 1 skipped, this gives 1.
        if (intOr(saved, "selected", -1) == int(i))
            selected = int(_tabs.size());
        _tabs.push_back(std::move(tab));
    }
    const int opened = int(_tabs.size()) - before;
    if (opened > 0) {
        // When the selected tab was skipped or none was saved, the last opened tab is selected.
        // One `changed` covers the whole restore.
        _activeIndex = selected >= 0 ? selected : int(_tabs.size()) - 1;
        Q_EMIT changed();
    }
    return opened;
}

TerminalSession* Workspace::focusedTerminal() const {
    if (_activeIndex < 0 || _activeIndex >= int(_tabs.size()))
        return nullptr;
    const WorkspaceTab& tab = *_tabs[size_t(_activeIndex)];
    LayoutNode* node = findLeaf(*tab.root, tab.focusedPaneId);
    // Also null when the focused pane is an SFTP browser, which has no session.
    return node ? node->pane->session.get() : nullptr;
}

// The panes keep ownership, so callers must not hold these pointers after a pane closes.
std::vector<TerminalSession*> Workspace::allTerminals() const {
    std::vector<TerminalSession*> out;
    for (const auto& tab : _tabs) {
        for (const Pane* pane : tab->root->panes()) {
            if (pane->session)
                out.push_back(pane->session.get());
        }
    }
    return out;
}

TerminalSession* Workspace::terminalById(const QString& terminalId) const {
    for (TerminalSession* session : allTerminals()) {
        if (session->terminalId == terminalId)
            return session;
    }
    return nullptr;
}

} // namespace brisklane
