#pragma once

#include "error.h"

namespace brisklane {

// Signing in failed for a reason that trying again will not change by itself: the server refused the
// credentials or answers, a credential is missing, or the saved key cannot be read. A lost connection or a
// time-out is a plain Error instead.
class SignInRefused : public Error {
public:
    using Error::Error;

    BRISKLANE_ERROR_CLONE(SignInRefused)
};

} // namespace brisklane
