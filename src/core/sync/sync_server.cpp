/*
 * Runs one pairing with a phone over HTTP, from the listening port to the merged data. The server
 * calls `_route` on a request's head and `_handle` once the body is there; `_handle` passes the
 * body on through `_incoming` and then holds the request until `_answer` is set. On the other side
 * the caller awaits `incoming`, opens the body and calls `allow` or `reply`, which set `_answer`;
 * `_delivery` then tells `allow` how the answer fared. These three completions are shared
 * pointers, so coroutines can finish after the session is gone.
 */
#include "sync/sync_server.h"

#include "error.h"
#include "models/host.h"
#include "models/snippet.h"
#include "storage/app_store.h"
#include "sync/sync_protocol.h"

#include <QCoroSignal>
#include <QHostInfo>
#include <QNetworkInterface>

namespace brisklane {

namespace {

// One day, 86,400 seconds; that value itself is still accepted.
constexpr int maxKeepAliveSeconds = 24 * 60 * 60;

// A host as the phone sent it, with what a phone may not decide taken out: the fields that only this
// computer keeps start at their defaults (a stored host keeps its own in the merge), and values out of range
// or an empty id are mended to what a host without them would have.
Host hostFromPhone(const Json& element) {
    Host host = Host::fromJson(element);
    const Host fresh;
    host.keepLocalFields(fresh);
    if (host.id.isEmpty())
        host.id = newId();
    // Port 0 or 70,000 becomes the default port. For the keep-alive below, 0 is in range and
    // stays.
    if (host.port < 1 || host.port > 65535)
        host.port = fresh.port;
    if (host.keepAliveInterval < 0 || host.keepAliveInterval > maxKeepAliveSeconds)
        host.keepAliveInterval = fresh.keepAliveInterval;
    return host;
}

} // namespace

void SyncCompletion::complete(std::optional<QString> value) {
    if (_completed)
        return;
    // The state is set before the signal, because a waiter may resume inside the emit and read it
    // at once. A completion without a value is a refusal, not a failure.
    _completed = true;
    _value = std::move(value);
    Q_EMIT completed();
}

void SyncCompletion::fail(QString message) {
    if (_completed)
        return;
    _completed = true;
    _failure = std::move(message);
    Q_EMIT completed();
}

QCoro::Task<bool> SyncCompletion::wait(std::chrono::milliseconds timeout) {
    // Checked first, since the signal is emitted just once and a late waiter would miss it.
    if (!_completed)
        co_await qCoro(this, &SyncCompletion::completed, timeout);
    co_return _completed;
}

SyncSession::SyncSession(Options options, QObject* parent)
    : QObject(parent)
    , id(SyncProtocol::b64(SyncProtocol::random(SyncProtocol::idSize)))
    , key(SyncProtocol::random(SyncProtocol::keySize))
    , _options(std::move(options))
    , _incoming(std::make_shared<SyncCompletion>())
    , _answer(std::make_shared<SyncCompletion>())
    , _delivery(std::make_shared<SyncCompletion>()) {
    _expiry.setSingleShot(true);
    connect(&_expiry, &QTimer::timeout, this, &SyncSession::_expire);
}

SyncSession::~SyncSession() {
    // Settles the completions first, so that waiting coroutines can end. The server goes next,
    // while the members its callbacks reach through `this` still exist.
    close();
    // Anything still connected (the answer being written) is dropped with the session.
    _server.reset();
}

int SyncSession::openConnections() const {
    return _server ? _server->openConnections() : 0;
}

quint16 SyncSession::port() const {
    return _server ? _server->port() : 0;
}

bool SyncSession::isListening() const {
    return _server && _server->isListening();
}

QCoro::Task<void> SyncSession::start() {
    // A session that has started or closed cannot start again; after a failed listen `_server` is
    // empty, so another try is possible.
    if (_server || _closed)
        throw Error(QStringLiteral("This sync code was already used"));
    HttpServer::Limits limits;
    limits.maxBodyBytes = _options.maxBodyBytes;
    // Leaves room for at least two full bodies at once: 16 MiB with the default of 8 MiB each.
    limits.maxBodyBytesInFlight = std::max(limits.maxBodyBytesInFlight, 2 * _options.maxBodyBytes);
    _server = std::make_unique<HttpServer>(
        [this](const HttpRequest& head) { return _route(head); },
        [this](HttpRequest request) { return _handle(std::move(request)); }, limits);
    if (const auto failure = _server->listen(_options.bindAddress, 0)) {
        _server.reset();
        throw Error(*failure);
    }
    // Port 0 lets the system choose, so the URI can be built only after listening has succeeded.
    // The expiry counts from here, too.
    _uri = SyncProtocol::buildUri(lanAddresses(_options.interfaces()), _server->port(), key, id);
    _expiry.start(_options.ttl);
    co_return;
}

std::optional<HttpResponse> SyncSession::_route(const HttpRequest& head) const {
    const bool post = head.method == "POST";
    // The path and method come first, so a request without the right id gets 404 even after the
    // code is used up and learns nothing of its state.
    if (head.path != QByteArrayLiteral("/s/") + id.toLatin1() || (!post && head.method != "GET"))
        return HttpResponse::text(404, {});
    if (_incoming->isCompleted())
        return HttpResponse::text(410, {});
    if (!post)
        return HttpResponse::text(204, {});
    return std::nullopt; // read the body, then `_handle`
}

QCoro::Task<HttpResponse> SyncSession::_handle(HttpRequest request) {
    // Two POSTs may both pass the router before either body is complete; only the first one counts.
    if (_incoming->isCompleted())
        co_return HttpResponse::text(410, {});
    // The code is now used, so it must not expire while the user decides; from here `answerWait`
    // sets the limit.
    _expiry.stop();
    _incoming->complete(QString::fromUtf8(request.body));

    // The session may be deleted during the wait below. After it, only these locals are used, and
    // the session itself only through `self`.
    const QPointer<SyncSession> self(this);
    const std::shared_ptr<SyncCompletion> answer = _answer; // outlives the session if need be
    const std::shared_ptr<SyncCompletion> delivery = _delivery;
    const bool answered = co_await answer->wait(_options.answerWait);

    // 408 stands when the wait timed out. A completed answer replaces it: with a value it becomes
    // 200, without one 403.
    HttpResponse response = HttpResponse::text(408, {});
    if (answered && answer->value()) {
        response = HttpResponse::json(answer->value()->toUtf8());
        // Reported from the event loop, never from inside the connection's own teardown.
        response.delivered = [delivery](bool delivered) {
            // The lambda holds `delivery`, so the timer's context object lives until it has run.
            QTimer::singleShot(0, delivery.get(), [delivery, delivered] {
                if (delivered)
                    delivery->complete(QString());
                else
                    delivery->fail(
                        QStringLiteral("the connection to the phone ended before it had all of it"));
            });
        };
    } else if (answered) {
        response = HttpResponse::text(403, {});
        delivery->fail(QStringLiteral("the phone was refused"));
    } else {
        delivery->fail(QStringLiteral("the phone had stopped waiting"));
    }
    // After a timeout this also completes `_answer` with nothing, so a later `allow` or `reply`
    // has no effect on it.
    if (self)
        self->close(); // stops listening; this answer is still written
    co_return response;
}

QCoro::Task<QString> SyncSession::incoming() {
    // The local copy keeps the completion alive during the wait, and the session is not touched
    // afterwards.
    const std::shared_ptr<SyncCompletion> incoming = _incoming;
    co_await incoming->wait();
    if (incoming->failure())
        throw Error(*incoming->failure());
    co_return incoming->value().value_or(QString());
}

Json SyncSession::openIncoming(const QString& body) {
    try {
        return SyncProtocol::open(body.toUtf8(), key, id);
    } catch (...) {
        // Refuses before rethrowing, so the phone gets its 403 now and does not wait for
        // `answerWait` to pass.
        reply(std::nullopt);
        throw;
    }
}

// Call this only after `incoming` has given a body: `_delivery`, awaited near the end, is settled
// by `_handle` alone. `store` is held by reference and must outlive the coroutine.
QCoro::Task<SyncSession::Outcome> SyncSession::allow(Json payload, AppStore& store, QString from) {
    const QPointer<SyncSession> self(this);
    // Copies, so that a session closed while the store saves can still be answered or skipped safely.
    const std::shared_ptr<SyncCompletion> answer = _answer;
    const std::shared_ptr<SyncCompletion> delivery = _delivery;
    const QString sessionId = id;
    const QByteArray sessionKey = key;
    try {
        std::vector<Host> hosts;
        // A missing field or one that is not an array counts as an empty list, and elements that
        // are not objects are skipped, so [{…}, 5] gives one host.
        if (const auto it = payload.find("hosts"); it != payload.end() && it->is_array()) {
            for (const Json& element : *it) {
                if (element.is_object())
                    hosts.push_back(hostFromPhone(element));
            }
        }
        std::vector<Snippet> snippets;
        if (const auto it = payload.find("snippets"); it != payload.end() && it->is_array()) {
            for (const Json& element : *it) {
                if (element.is_object())
                    snippets.push_back(Snippet::fromJson(element));
            }
        }

        Outcome outcome;
        // The merge comes before the lists are built, so the answer holds the phone's records
        // together with the stored ones.
        outcome.received = co_await store.mergeReceived(std::move(hosts), std::move(snippets));

        Json hostsOut = Json::array();
        for (const Host& host : store.hosts)
            hostsOut.push_back(host.toJson());
        Json snippetsOut = Json::array();
        for (const Snippet& snippet : store.snippets)
            snippetsOut.push_back(snippet.toJson());
        // Counts hosts only; the snippets sent are not in it.
        outcome.sent = int(store.hosts.size());
        const QByteArray sealed = SyncProtocol::seal(
            SyncProtocol::payload(from, std::move(hostsOut), std::move(snippetsOut)), sessionKey, sessionId);
        // Does nothing if the request has already ended in 408. `_delivery` has then failed, and
        // the wait below returns at once.
        answer->complete(QString::fromUtf8(sealed));
        // The answer's own deadline ends the wait; a session deleted meanwhile fails it.
        co_await delivery->wait();
        outcome.delivered = !delivery->failure();
        outcome.undelivered = delivery->failure().value_or(QString());
        co_return outcome;
    } catch (...) {
        answer->complete(std::nullopt);
        throw;
    }
}

void SyncSession::reply(std::optional<QString> envelope) {
    _answer->complete(std::move(envelope));
}

void SyncSession::close() {
    if (_closed)
        return;
    // Set before the completions, because `reply` may resume `_handle`, which calls `close` again.
    _closed = true;
    _expiry.stop();
    reply(std::nullopt);
    // Has no effect once the phone's body has arrived, as the first result stays.
    _incoming->fail(QStringLiteral("Sync closed"));
    if (_server)
        _server->stopListening();
}

void SyncSession::_expire() {
    // Must come before `close`, whose own "Sync closed" would otherwise be the message that wins.
    _incoming->fail(QStringLiteral("Sync code expired"));
    close();
}

QStringList SyncSession::lanAddresses(const QList<NetInterface>& interfaces) {
    static const QString skipped[] = {QStringLiteral("vethernet"), QStringLiteral("docker"),
                                      QStringLiteral("vbox"), QStringLiteral("vmnet")};
    QStringList out;
    for (const NetInterface& interface : interfaces) {
        const QString name = interface.name.toLower();
        // Matches part of the lowercased name, so "vEthernet (Default Switch)" is skipped as well.
        if (std::any_of(std::begin(skipped), std::end(skipped),
                        [&](const QString& s) { return name.contains(s); }))
            continue;
        for (const QHostAddress& address : interface.addresses) {
            // The server listens on IPv4 only: an IPv6 address would take a slot that no phone can reach.
            if (address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const QString text = address.toString();
            if (address.isLoopback() || address.isLinkLocal() || text.startsWith(QStringLiteral("169.254.")))
                continue;
            out.append(text);
            if (out.size() == 3)
                return out;
        }
    }
    return out;
}

QList<NetInterface> SyncSession::systemInterfaces() {
    QList<NetInterface> out;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        // The readable name is kept because `lanAddresses` filters by it.
        NetInterface entry{interface.humanReadableName(), {}};
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& address : entries)
            entry.addresses.append(address.ip());
        out.append(std::move(entry));
    }
    return out;
}

QString SyncSession::localName() {
    return QHostInfo::localHostName();
}

} // namespace brisklane
