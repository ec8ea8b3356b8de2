#pragma once

#include "sftp/remote_entry.h"
#include "sftp/sftp_ops.h"
#include "shell/app_context_menu.h"
#include "shell/dialogs.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace brisklane {

class OverlayHost;
class ShellController;
class SftpListView;
class SshPool;
class ToolIcon;
class TransferPanel;
class TransferQueue;
class Workspace;

// The file browser of an SFTP pane: one remote directory of one host as a list, a toolbar, the context
// menus and keys of the file operations, and a status line.
//
// Data flow: every remote step goes through `_ops` (the host's pooled connection). Each change runs as a
// task (`_task`): the status line says what runs, then "done" or the server's message, and the listing is
// read again. Transfers report their progress (percent, bytes, speed and time left) into the status line and
// can be cancelled with the status line's "Cancel": the progress callback then raises, the core closes both
// files, and a partly downloaded local file is removed. Tasks are not queued; several may run at once. One
// file moves straight; several files, or a folder's, go through the pane's TransferQueue (a parallel limit
// from the settings), shown in its TransferPanel above the status line, where each item can be paused,
// cancelled and retried; the task waits for its items and a cancelled task removes their partial copies.
//
// An item that would land on a name that is taken (a new file, a rename, a duplicate, an upload, a download,
// an archive or what an archive holds) is placed only after the user answers: Replace, Keep both (under a
// free name such as "name (2).ext") or Skip, once for all items if they wish. Replacing a file, or a folder
// by a rename, duplicate, new file or extraction, removes what was there first; an uploaded or downloaded
// folder goes into the folder of the same name, its files written over. Skipped items are named in the
// outcome.
//
// Dialogs open in the shell's dialog place; file and folder pickers are Qt's, replaceable for tests. Every
// coroutine checks that the pane still exists after each wait. Lives on the UI thread.
class SftpPane : public QWidget {
    Q_OBJECT

public:
    // Room the toolbar leaves at its right end for the close button of a split pane.
    static constexpr int paneCornerClearance = 24;

    // Set to stop a running transfer; its next progress report raises.
    struct Cancel {
        bool requested = false;
    };
    using ProgressFor = std::function<SftpOps::Progress(QString name)>;
    // The name clashes of one task: how they were answered and what came of them.
    struct Clashes;

    struct Pickers {
        std::function<QStringList(QWidget*)> files;      // files to upload
        std::function<QString(QWidget*)> folder;         // a folder to upload
        std::function<QString(QWidget*)> downloadFolder; // "Download to..."
    };

    SftpPane(QString hostId, QString paneId, SshPool& pool, Workspace& workspace, ShellController& controller,
             QWidget* parent = nullptr);
    ~SftpPane() override;

    void setPickers(Pickers pickers) { _pickers = std::move(pickers); }

    // State, for the shell and for tests.
    QString currentPath() const { return _path; }
    const QList<RemoteEntry>& entries() const { return _entries; }
    QList<RemoteEntry> selected() const; // `_sel`: the selected entries in listing order
    bool loading() const { return _loading; }
    std::optional<QString> error() const { return _error; }
    QString statusText() const;
    // A task that moves files runs, or the transfer queue has items queued or running.
    bool transferRunning() const;
    const QString& paneId() const { return _paneId; }
    // The panes of these ids that have transfers running.
    static QList<SftpPane*> withTransfers(const QStringList& paneIds);
    // Asks in `overlay` whether to stop the transfers running in these panes and stops them on yes: true when
    // the panes may close (also when nothing runs).
    static QCoro::Task<bool> mayClose(QPointer<OverlayHost> overlay, QStringList paneIds);

    // What the user can do, as the toolbar, the menus and the keys do it. Each completes when its task has
    // ended and the listing has been read again.
    QCoro::Task<void> open(QString path);
    void select(const QString& path, bool toggle);
    void selectAll();
    void clearSelection();
    std::vector<MenuItemSpec> itemMenu();
    std::vector<MenuItemSpec> backgroundMenu();
    QCoro::Task<void> uploadFiles(QStringList localFiles);
    QCoro::Task<void> uploadFolder(QString localFolder);
    // Files and folders dropped from the desktop.
    QCoro::Task<void> uploadPaths(QStringList localPaths);
    QCoro::Task<void> download(QList<RemoteEntry> items, QString localFolder);
    QCoro::Task<void> newFile();
    QCoro::Task<void> newFolder();
    QCoro::Task<void> rename(RemoteEntry entry);
    QCoro::Task<void> chmod(RemoteEntry entry);
    QCoro::Task<void> compress(QList<RemoteEntry> items, QString suffix);
    QCoro::Task<void> extract(RemoteEntry entry, bool here);
    QCoro::Task<void> remove(QList<RemoteEntry> items);
    QCoro::Task<void> edit(RemoteEntry entry);
    QCoro::Task<void> duplicate(RemoteEntry entry);
    QCoro::Task<void> calculateSize(RemoteEntry entry);
    // Stops every running transfer: each ends at its next progress report, a partly uploaded remote file is
    // removed and a partly downloaded local one too. Also when the pane goes.
    void cancelTransfers();

    // The text of the delete question for these items: {title, message}.
    static std::pair<QString, QString> deleteQuestion(const QList<RemoteEntry>& items);
    // The permissions prompt's text for a mode: the octal digits of mode & 0777, at least three.
    static QString octalText(std::optional<quint32> mode);

    SftpListView* listView() const { return _list; }
    // Where several files, or a folder's, are moved (a parallel limit from the settings), and its panel.
    TransferQueue& queue() const { return *_queue; }
    TransferPanel* transferPanel() const { return _transfers; }
    QLineEdit* pathField() const { return _pathField; }

Q_SIGNALS:
    // The status line or the listing changed.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    using Work = std::function<QCoro::Task<void>()>;

    // `cancel`: set for transfers, whose outcome then reads "cancelled". `clashes`: the items skipped on a
    // name clash are named in the outcome.
    QCoro::Task<void> _task(QString label, Work work, std::shared_ptr<Cancel> cancel = nullptr,
                            std::shared_ptr<Clashes> clashes = nullptr);
    // A task that moves file contents: cancellable, with progress reports.
    QCoro::Task<void> _transfer(QString label,
                                std::function<QCoro::Task<void>(ProgressFor, std::shared_ptr<Cancel>)> work,
                                std::shared_ptr<Clashes> clashes = nullptr);
    // Asks through the shell's dialog place, for as long as the pane exists; `items`: how many the task
    // places (more than one offers "Apply to all").
    std::shared_ptr<Clashes> _clashes(int items);
    SftpOps::Progress _progressFor(QString name, std::shared_ptr<Cancel> cancel);
    void _setStatus(const QString& text);
    void _showState();
    void _refreshFocus();
    QCoro::Task<void> _start();
    void _openMenu(std::vector<MenuItemSpec> items, QPoint at);
    OverlayHost* _overlay() const;
    QString _join(const QString& name) const;

    QString _hostId;
    QString _paneId;
    SftpOps _ops;
    Workspace& _workspace;
    ShellController& _controller;
    Pickers _pickers;

    QString _path;
    QList<RemoteEntry> _entries;
    QSet<QString> _selection;
    bool _loading = true;
    bool _keepList = false; // while the shown folder is read again
    bool _started = false;
    bool _focused = false;
    std::optional<QString> _error;
    std::optional<QString> _status;
    std::set<std::shared_ptr<Cancel>> _cancels;

    ToolIcon* _up;
    ToolIcon* _refresh;
    QLineEdit* _pathField;
    ToolIcon* _upload;
    ToolIcon* _download;
    QStackedWidget* _body;
    QWidget* _spinnerBox;
    QLabel* _errorLabel;
    QScrollArea* _scroll;
    SftpListView* _list;
    QLabel* _statusLabel;
    QPushButton* _cancel;
    TransferQueue* _queue;
    TransferPanel* _transfers;
};

} // namespace brisklane
