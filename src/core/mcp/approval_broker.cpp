/*
 * Decides whether a tool call may run by asking whoever listens to `requested`. `ask` first looks
 * for a session grant, then emits the request and waits on its completer for an answer or the
 * time-out. Grants are held in memory under the request's key, so a different client, tool or host
 * asks anew.
 */
#include "mcp/approval_broker.h"

#include <QCoroSignal>
#include <QMetaMethod>

namespace brisklane {

void ApprovalCompleter::complete(ApprovalDecision decision) {
    if (_decision)
        return;
    // Stored before the signal, so that a listener reading `decision()` already finds the answer.
    _decision = decision;
    Q_EMIT completed(decision);
}

ApprovalRequest::ApprovalRequest(QString clientLabel, QString toolName, std::optional<QString> hostLabel,
                                 QString summaryText)
    : client(std::move(clientLabel))
    , tool(std::move(toolName))
    , host(std::move(hostLabel))
    , summary(std::move(summaryText))
    , completer(std::make_shared<ApprovalCompleter>()) {}

// Client `a`, tool `run` and host id `7` give `a|run|id:7`; the `id:` prefix marks an id as
// distinct from a plain label.
QString ApprovalRequest::key() const {
    const QString target =
        !hostId.isEmpty() ? QStringLiteral("id:") + hostId : host.value_or(QStringLiteral("null"));
    return client + QLatin1Char('|') + tool + QLatin1Char('|') + target;
}

ApprovalBroker::ApprovalBroker(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent)
    , _timeout(timeout) {}

ApprovalBroker& ApprovalBroker::instance() {
    static ApprovalBroker broker;
    return broker;
}

QCoro::Task<bool> ApprovalBroker::ask(ApprovalRequest request) {
    const QString key = request.key();
    if (_sessionAllowed.contains(key))
        co_return true;
    if (!isSignalConnected(QMetaMethod::fromSignal(&ApprovalBroker::requested)))
        co_return false;

    const std::shared_ptr<ApprovalCompleter> completer = request.completer;
    Q_EMIT requested(request);
    // An answer given during the emit has already sent `completed`; waiting for that signal now
    // would last until the time-out.
    std::optional<ApprovalDecision> decision = completer->decision(); // a listener may answer at once
    if (!decision)
        decision = co_await qCoro(completer.get(), &ApprovalCompleter::completed, _timeout);
    if (!decision) {
        // Out of time: the call is refused, and a late answer only fills the slot without effect.
        completer->complete(ApprovalDecision::deny);
        co_return false;
    }
    // Only a session answer is remembered; `once` allows this call and leaves the next one to ask
    // again.
    if (*decision == ApprovalDecision::session)
        _sessionAllowed.insert(key);
    co_return *decision != ApprovalDecision::deny;
}

} // namespace brisklane
