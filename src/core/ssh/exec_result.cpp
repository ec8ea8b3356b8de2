#include "ssh/exec_result.h"

namespace brisklane {

Json ExecResult::toJson() const {
    using jsonfield::text;
    return Json{
        {"exitCode", exitCode},
        {"stdout", text(stdout)},
        {"stderr", text(stderr)},
    };
}

} // namespace brisklane
