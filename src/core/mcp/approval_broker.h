#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace brisklane {

enum class ApprovalDecision { deny, once, session };

// The one-shot answer slot of an approval request. The first `complete` wins; later ones do nothing.
class ApprovalCompleter : public QObject {
    Q_OBJECT

public:
    void complete(ApprovalDecision decision);
    std::optional<ApprovalDecision> decision() const { return _decision; }

Q_SIGNALS:
    void completed(brisklane::ApprovalDecision decision);

private:
    std::optional<ApprovalDecision> _decision;
};

// One question for the approval prompt: may `client` run `tool` on `host`?
struct ApprovalRequest {
    ApprovalRequest(QString client, QString tool, std::optional<QString> host, QString summary);

    QString client;
    QString tool;
    std::optional<QString> host; // host name or terminal title; none for calls without either
    QString summary;             // the action as the prompt shows it
    // The id of the host the call acts on, when it names one: a grant "for the session" is kept for that
    // host, so that two hosts of the same name never share one.
    QString hostId;
    std::shared_ptr<ApprovalCompleter> completer;

    // client|tool|host: the host's id where known, else its label, else the word null.
    QString key() const;
};

// Puts tool calls that need the user's consent to the approval prompt and waits for the answer, and remembers
// the calls allowed "for the session" until `revokeAll`. A request that nobody listens for (the prompt is not
// shown, e.g. while the app is locked) is refused at once; one that gets no answer in time is refused too.
//
// Lives on the UI thread.
class ApprovalBroker : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds defaultTimeout{180};

    explicit ApprovalBroker(std::chrono::milliseconds timeout = defaultTimeout, QObject* parent = nullptr);

    static ApprovalBroker& instance();

    // True when allowed (once or for the session), false when denied, unanswered in time, or unheard.
    QCoro::Task<bool> ask(ApprovalRequest request);
    void revokeAll() { _sessionAllowed.clear(); }
    bool isSessionAllowed(const QString& key) const { return _sessionAllowed.contains(key); }

Q_SIGNALS:
    // The approval prompt listens here and answers through `request.completer`.
    void requested(const brisklane::ApprovalRequest& request);

private:
    std::chrono::milliseconds _timeout;
    QSet<QString> _sessionAllowed;
};

} // namespace brisklane
