#include "shell/host_list.h"

#include <algorithm>

namespace brisklane::hostlist {

QString subtitle(const Host& host) {
    QString text = host.username + QLatin1Char('@') + host.host;
    if (host.port != 22)
        text += QLatin1Char(':') + QString::number(host.port);
    return text;
}

std::vector<const Host*> filtered(const std::vector<Host>& hosts, const QString& filter) {
    std::vector<const Host*> out;
    for (const Host& host : hosts) {
        const QString text =
            host.name + QLatin1Char(' ') + host.host + QLatin1Char(' ') + host.group.value_or(QString());
        if (filter.isEmpty() || text.toLower().contains(filter))
            out.push_back(&host);
    }
    // By group, then by name, character by character (no locale collation). The two are compared as a pair,
    // not as one joined text: joined, an ungrouped "laptop" would sort after "dev"+"staging" and land under
    // the dev heading.
    std::stable_sort(out.begin(), out.end(), [](const Host* a, const Host* b) {
        const QString ga = a->group.value_or(QString());
        const QString gb = b->group.value_or(QString());
        return ga != gb ? ga < gb : a->name < b->name;
    });
    return out;
}

QString copyName(const std::vector<Host>& hosts, const Host& host) {
    const auto taken = [&hosts](const QString& candidate) {
        const QString lower = candidate.toLower();
        return std::any_of(hosts.begin(), hosts.end(),
                           [&](const Host& h) { return h.name.toLower() == lower || h.id == candidate; });
    };
    QString candidate = host.name + QStringLiteral(" copy");
    for (int k = 2; taken(candidate); ++k)
        candidate = host.name + QStringLiteral(" copy ") + QString::number(k);
    return candidate;
}

Host duplicate(const std::vector<Host>& hosts, const Host& host) {
    Host copy = host;
    copy.id = newId();
    copy.name = copyName(hosts, host);
    return copy;
}

} // namespace brisklane::hostlist
