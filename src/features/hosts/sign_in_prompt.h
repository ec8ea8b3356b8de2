#pragma once

#include "shell/overlay_host.h"
#include "ssh/ssh_prompt.h"

#include <QCoroTask>
#include <QStringList>

#include <optional>

class QLineEdit;

namespace brisklane {

// The dialog that puts a server's keyboard-interactive questions to the user (a one-time code, for example):
// the host's name as the title, the server's own name for the round and its instruction when it sent them,
// then one field per question under the server's prompt text, hidden unless the server allows echo.
// "Sign in" gives the answers in prompt order; "Cancel", Escape or a click outside gives none.
class SignInPromptCard : public OverlayCard {
    Q_OBJECT

public:
    explicit SignInPromptCard(const SshPromptRequest& request, QWidget* parent = nullptr);

    // The fields' texts, in prompt order.
    QStringList answers() const;
    void submit();

private:
    std::vector<QLineEdit*> _fields;
};

// Opens the card in `overlay` and completes with the answers, or none when the user cancelled.
QCoro::Task<std::optional<QStringList>> askSignInPrompts(OverlayHost& overlay, SshPromptRequest request);

} // namespace brisklane
