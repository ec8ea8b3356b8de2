#pragma once

#include <QString>

namespace brisklane {

// A random version-4 UUID in lower-case canonical text: 36 characters, groups 8-4-4-4-12.
QString newId();

} // namespace brisklane
