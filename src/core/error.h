#pragma once

#include <QException>
#include <QString>

#include <string>

namespace brisklane {

// The error type of the core library. Its message is meant for the user: it says what failed in words a
// screen can show as it stands. It never carries a secret (password, key, token or PIN).
//
// It derives from QException so that it crosses from a worker thread to the awaiting coroutine with its type
// and message intact (QFuture rethrows a QException by `raise`). A subclass declares
// BRISKLANE_ERROR_CLONE(ItsName) to keep its own type across threads too.
class Error : public QException {
public:
    explicit Error(const QString& message)
        : _message(message)
        , _what(message.toStdString()) {}

    const QString& message() const noexcept { return _message; }
    const char* what() const noexcept override { return _what.c_str(); }

    void raise() const override { throw *this; }
    Error* clone() const override { return new Error(*this); }

private:
    QString _message;
    std::string _what;
};

#define BRISKLANE_ERROR_CLONE(Type)                                                                          \
    void raise() const override {                                                                            \
        throw *this;                                                                                         \
    }                                                                                                        \
    Type* clone() const override {                                                                           \
        return new Type(*this);                                                                              \
    }

} // namespace brisklane
