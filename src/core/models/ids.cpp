#include "models/ids.h"

#include <QUuid>

namespace brisklane {

QString newId() {
    // QUuid::createUuid draws from the system's secure generator and sets the version-4 and variant bits.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace brisklane
