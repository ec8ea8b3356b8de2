#pragma once

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

// A benchmark times answers only when they are the right ones: a refused request or a short transfer is
// fast for the wrong reason. Every benchmark checks what it timed with `check` and stops at the first wrong
// answer: `guarded` runs its body, prints the failure and gives exit code 1.
namespace brisklane::bench {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws a Failure with the text, printf-style, unless `ok`.
template <typename... Args>
void check(bool ok, const char* format, Args... args) {
    if (ok)
        return;
    char text[1024];
    if constexpr (sizeof...(Args) == 0)
        std::snprintf(text, sizeof text, "%s", format);
    else
        std::snprintf(text, sizeof text, format, args...);
    throw Failure(text);
}

// Runs a benchmark's body and gives its exit code: 1 after a wrong answer or any other exception, with the
// reason on stderr.
template <typename Body>
int guarded(const char* name, Body&& body) {
    try {
        return body();
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s stopped, a wrong answer: %s\n", name, failure.what());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s stopped: %s\n", name, error.what());
    }
    return 1;
}

} // namespace brisklane::bench
