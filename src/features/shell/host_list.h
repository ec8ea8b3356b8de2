#pragma once

#include "models/host.h"

#include <QString>

#include <vector>

namespace brisklane {

// How the host panels list saved hosts: the filter, the order and the subtitle of each row, and the name a
// duplicated host gets. Pure functions over the store's records.
namespace hostlist {

// "user@address", followed by ":port" unless the port is 22.
QString subtitle(const Host& host);

// The hosts whose lower-cased "name address group" contains `filter` (already lower-cased; empty lists all),
// sorted by group and then name, so ungrouped hosts come first and each group's hosts stay together. The
// pointers point into `hosts`.
std::vector<const Host*> filtered(const std::vector<Host>& hosts, const QString& filter);

// The name of a copy of `host`: "name copy", else "name copy 2", "name copy 3", ... , the first that no
// stored host uses as its name (ignoring case) or its id.
QString copyName(const std::vector<Host>& hosts, const Host& host);

// A copy of `host` with a new id and the copy name; every other field, credentials included, is kept.
Host duplicate(const std::vector<Host>& hosts, const Host& host);

} // namespace hostlist

} // namespace brisklane
