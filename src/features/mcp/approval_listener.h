#pragma once

#include "mcp/approval_broker.h"
#include "mcp/approval_dialog.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

namespace brisklane {

class OverlayHost;

// Answers the approval broker while the unlocked main screen is shown: every request becomes an approval
// dialog, one at a time in arrival order, and the pressed button (deny when the dialog closes without one)
// completes the request. While a dialog is open the window is raised and asks for the user's attention, since
// an AI application is waiting.
//
// It is the child of the screen it wraps (the home shell): it listens from construction and stops when that
// screen goes. Requests still queued then are never shown (the broker refuses them when its time runs out);
// an open dialog is closed and counts as deny.
//
// Lives on the UI thread.
class ApprovalListener : public QObject {
    Q_OBJECT

public:
    // `navigator` gives where dialogs open now, or null while there is no such place (the request waits).
    ApprovalListener(ApprovalBroker& broker, std::function<OverlayHost*()> navigator, QObject* parent);
    ~ApprovalListener() override;

    bool showing() const { return _showing; }
    int queued() const { return int(_queue.size()); }
    ApprovalDialog* dialog() const { return _dialog; }

private:
    void _received(const ApprovalRequest& request);
    void _next();
    void _closed();
    static void _askForAttention(QWidget* window);

    std::function<OverlayHost*()> _navigator;
    std::deque<ApprovalRequest> _queue;
    bool _showing = false;
    QPointer<ApprovalDialog> _dialog;
};

} // namespace brisklane
