/*
 * Turns a command's result into a JSON object, its texts as UTF-8.
 */
#include "ssh/exec_result.h"

namespace brisklane {

Json ExecResult::toJson() const {
    return Json{
        {"exitCode", exitCode},
        {"stdout", stdout.toStdString()},
        {"stderr", stderr.toStdString()},
    };
}

} // namespace brisklane
