/*
 * Shows one remote folder and carries out the user's file work on it over SFTP. A click, key, drop
 * or menu entry starts a coroutine method, which asks for a name or a confirmation where it needs
 * one and then hands the work to a free coroutine function, mostly through _task or _transfer.
 * _task words the outcome in the status line and reads the folder again. The work functions get
 * copies of paths and operations rather than the pane, since the pane may close during any wait.
 * Listing, selection, status and error live in the pane, and _showState turns them into what is
 * visible.
 */
#include "sftp/sftp_pane.h"

#include "error.h"
#include "sftp/sftp_format.h"
#include "sftp/sftp_list_view.h"
#include "sftp/text_file.h"
#include "sftp/transfer_panel.h"
#include "sftp/transfer_queue.h"
#include "shell/dialogs.h"
#include "shell/overlay_host.h"
#include "shell/shell_controller.h"
#include "shell/tool_icon.h"
#include "shell/user_task.h"
#include "ssh/ssh_pool.h"
#include "storage/app_store.h"
#include "theme/spinner.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace brisklane {

// Shared by the steps of one task through a shared pointer: remoteTarget and localTarget ask
// through it and count in it, and _task reads the counts afterwards to word the outcome. An answer
// kept in forAll lasts as long as this object, so it does not carry over to the next task.
struct SftpPane::Clashes {
    int items = 1; // items the task places
    std::function<QCoro::Task<ClashAnswer>(QString name, QString where, bool several)> ask; // one question
    std::optional<ClashAnswer::Choice> forAll;                                              // "Apply to all"
    // Counted when a target path is settled, before anything is moved there, so it says nothing
    // about whether the transfer then succeeded.
    int placed = 0;
    int skipped = 0;
};

namespace {

using Cancel = SftpPane::Cancel;
using CancelPtr = std::shared_ptr<Cancel>;
using ClashesPtr = std::shared_ptr<SftpPane::Clashes>;

// Every file browser that exists, to find those whose transfers would go with a closing pane.
std::set<SftpPane*>& livePanes() {
    // Built on first use. The set holds plain pointers and does not own the panes: the constructor
    // adds a pane and the destructor takes it out. There is no lock, so it is for the GUI thread.
    static std::set<SftpPane*> panes;
    return panes;
}

// The overlay is looked at when the question is due, not when the task began. If it has gone by
// then, a default ClashAnswer goes back and nobody is asked. The parameters are taken by value
// because the coroutine's frame has to hold them while the dialog is open.
QCoro::Task<ClashAnswer> askIn(QPointer<OverlayHost> overlay, QString name, QString where, bool several) {
    if (!overlay)
        co_return ClashAnswer{};
    auto asking = askOnClash(*overlay, name, where, several);
    co_return co_await std::move(asking);
}

// What the user reads as cancelled does not hang on this text: _task looks at the cancel flag, so
// an Error with another message, raised after a cancel, is worded as cancelled as well.
const QString cancelledText = QStringLiteral("Cancelled");

// Stops work by raising an Error that unwinds through whatever is running. A null `cancel` means
// the work cannot be cancelled and passes.
void throwIfCancelled(const CancelPtr& cancel) {
    if (cancel && cancel->requested)
        throw Error(cancelledText);
}

// A one-pixel line in the border colour.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent) {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::border()); }
};

// The remote file a cancelled upload left half-written goes; a failure to remove it changes nothing.
QCoro::Task<void> removePartial(SftpOps ops, QString remotePath) {
    try {
        // The entry is made up from the path alone: "/srv/a.txt" gives the parent "/srv" and the
        // name "a.txt". The mode 0100600 carries the regular file type bits, so the entry counts
        // as a file and not as a folder to be emptied.
        auto removing =
            ops.remove(RemoteEntry(RemoteEntry::parentPath(remotePath),
                                   remotePath.section(QLatin1Char('/'), -1), 0, 0100600, std::nullopt));
        co_await std::move(removing);
    } catch (const Error&) {
    }
}

// Gives the choice for one clash. With 3 items and the first clash answered "Replace" for all,
// forAll is set and the second clash returns "Replace" without a dialog. With a single item
// `several` is false, as 1 > 1 fails.
QCoro::Task<ClashAnswer::Choice> decide(ClashesPtr clashes, QString name, QString where) {
    if (clashes->forAll)
        co_return *clashes->forAll;
    // With no way to ask, skipping is the choice that leaves the existing item as it is.
    if (!clashes->ask)
        co_return ClashAnswer::skip;
    auto asking = clashes->ask(name, where, clashes->items > 1);
    const ClashAnswer answer = co_await std::move(asking);
    if (answer.forAll)
        clashes->forAll = answer.choice;
    co_return answer.choice;
}

// The remote path an item named `name` goes to in `folder`: that name while it is free, otherwise as the user
// answers; none to skip it. `clear`: on "Replace" what is there is removed first.
QCoro::Task<std::optional<QString>> remoteTarget(SftpOps ops, QString folder, QString name,
                                                 ClashesPtr clashes, bool clear) {
    const QString path = RemoteEntry::joinPath(folder, name);
    // A free name costs this one request and no question. The folder is listed further down, and
    // just for the choice that needs a new name.
    auto checking = ops.exists(path);
    if (!co_await std::move(checking)) {
        ++clashes->placed;
        co_return path;
    }
    auto deciding = decide(clashes, name, folder);
    const ClashAnswer::Choice choice = co_await std::move(deciding);
    if (choice == ClashAnswer::skip) {
        ++clashes->skipped;
        co_return std::nullopt;
    }
    ++clashes->placed;
    if (choice == ClashAnswer::replace) {
        // Callers that put a folder into place pass `clear` as false, so "Replace" keeps the
        // folder there and merges the new content into it. With `clear` the old item has to go
        // before the path is returned, because the caller writes, renames or copies to it next.
        if (clear) {
            // A folder's mode: removed with whatever it holds; a file or a link goes the same way.
            auto removing = ops.remove(RemoteEntry(folder, name, 0, 040755, std::nullopt));
            co_await std::move(removing);
        }
        co_return path;
    }
    // What remains is the choice to keep both. The folder is read once into a set, so that
    // _freeName can try several candidates without a request to the server for each of them.
    auto listing = ops.list(folder);
    const QList<RemoteEntry> entries = co_await std::move(listing);
    QSet<QString> taken;
    for (const RemoteEntry& entry : entries)
        taken.insert(entry.name());
    co_return RemoteEntry::joinPath(folder, SftpOps::_freeName(name, [&taken](const QString& candidate) {
                                        return taken.contains(candidate);
                                    }));
}

// The same on this computer; "Replace" writes over a file and into a folder.
QCoro::Task<std::optional<QString>> localTarget(QString folder, QString name, ClashesPtr clashes) {
    const QDir dir(folder);
    // Looks at the disk for each candidate, so the file system's own rules on upper and lower case
    // apply. QFileInfo::exists() follows links and is false for a link whose target is missing;
    // isSymLink() makes such a name count as taken too.
    const auto taken = [&dir](const QString& candidate) {
        const QFileInfo info(dir.filePath(candidate));
        return info.exists() || info.isSymLink();
    };
    if (!taken(name)) {
        ++clashes->placed;
        co_return dir.filePath(name);
    }
    // The native separators are for the text of the question; the path that is returned is built
    // from `dir`.
    auto deciding = decide(clashes, name, QDir::toNativeSeparators(folder));
    const ClashAnswer::Choice choice = co_await std::move(deciding);
    if (choice == ClashAnswer::skip) {
        ++clashes->skipped;
        co_return std::nullopt;
    }
    ++clashes->placed;
    // Nothing is removed here on "Replace": the plain path goes back and the download writes to
    // it, while collectRemote fills a folder that is already there.
    co_return dir.filePath(choice == ClashAnswer::replace ? name : SftpOps::_freeName(name, taken));
}

// One file of a task that goes through the queue: `local` and `remote` are its two ends.
struct QueuedFile {
    QString local;
    QString remote;
    qint64 size = -1;
};

// The id of the queue item among `ids` that moves `file`.
int findId(const TransferQueue& queue, const QList<int>& ids, const QueuedFile& file) {
    // Both ends have to match, as files from different folders can share a name. 0 means that none
    // matched; runQueued hands it to queue->item() and copes with a null item.
    for (const int id : ids) {
        const TransferQueue::Item* item = queue.item(id);
        if (item && item->localPath == file.local && item->remotePath == file.remote)
            return id;
    }
    return 0;
}

// Runs the files of one task in the pane's queue and waits until each has ended. A cancelled task cancels
// them and removes their partial copies, as a single transfer does; otherwise the first failure is raised
// (what failed stays in the queue, to be retried there).
QCoro::Task<void> runQueued(QPointer<TransferQueue> queue, SftpOps ops, TransferQueue::Direction direction,
                            QList<QueuedFile> files, SftpPane::ProgressFor progressFor, CancelPtr cancel) {
    // The queue is a child of the pane, so a null pointer here means that the pane has closed,
    // which counts as a cancel.
    if (!queue)
        throw Error(cancelledText);
    // The status line follows the items as a single transfer's progress does.
    auto reports = std::make_shared<QHash<int, SftpOps::Progress>>();
    // The queue is also the context object, so the connection goes with it if the pane closes
    // first. The signal comes for the queue's other items too; those have no entry in `reports`
    // and are passed over, as are items still waiting for their turn.
    const QMetaObject::Connection following =
        QObject::connect(queue.data(), &TransferQueue::itemChanged, queue.data(), [queue, reports](int id) {
            const auto report = reports->constFind(id);
            const TransferQueue::Item* item = queue ? queue->item(id) : nullptr;
            if (report == reports->cend() || !item || item->state == TransferQueue::State::queued)
                return;
            // A negative size is reported as 0, so -1 becomes a total of 0. The report raises an
            // Error once the task is cancelled, and it must be caught here because Qt does not
            // support exceptions that leave a slot.
            try {
                (*report)(item->done, std::max<qint64>(item->size, 0));
            } catch (const Error&) {
                // cancelled: the loop below cancels the items
            }
        });
    QList<int> ids;
    for (const QueuedFile& file : files) {
        const int id = queue->add(direction, file.local, file.remote, file.size);
        ids.append(id);
        // Each item gets its own progress callback, and with it its own clock, so the speeds of
        // files that run side by side do not mix.
        if (const TransferQueue::Item* item = queue->item(id))
            reports->insert(id, progressFor(item->name));
    }
    // An item has ended when it is done, failed or cancelled. One that the queue no longer knows
    // counts as ended too; otherwise the loop below would wait for it forever.
    const auto pending = [&queue, &ids] {
        return std::any_of(ids.begin(), ids.end(), [&queue](int id) {
            const TransferQueue::Item* item = queue->item(id);
            return item && item->state != TransferQueue::State::done &&
                   item->state != TransferQueue::State::failed &&
                   item->state != TransferQueue::State::cancelled;
        });
    };
    bool cancelledHere = false;
    // Looks every 20 ms, and checks the queue pointer first because the pane can close during the
    // sleep. After a cancel the loop keeps going until the items have really ended, so that the
    // clean-up below does not remove a file that is still being written. cancelledHere sends the
    // cancel once instead of on each round.
    while (queue && pending()) {
        if (cancel->requested && !cancelledHere) {
            cancelledHere = true;
            for (const int id : ids)
                queue->cancel(id);
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    // Cut before the clean-up, which waits on the server: later item changes must not write to the
    // status line any more.
    QObject::disconnect(following);
    // A cancel ends in an Error even when the last item finished just before it was noticed;
    // finished items are then left in place.
    if (!queue || cancel->requested) {
        for (const QueuedFile& file : files) {
            const TransferQueue::Item* item = queue ? queue->item(findId(*queue, ids, file)) : nullptr;
            if (item && item->state == TransferQueue::State::done)
                continue;
            if (direction == TransferQueue::Direction::download) {
                QFile::remove(file.local);
            } else {
                auto removing = removePartial(ops, file.remote);
                co_await std::move(removing);
            }
        }
        throw Error(cancelledText);
    }
    // "First" goes by the order in which the files were added, not by the time of failure. One
    // failure reads "a.txt: no space", three read "3 files failed, the first a.txt: no space". An
    // item cancelled on its own in the queue is not a failure, so the task still ends as done.
    int failed = 0;
    QString first;
    for (const int id : ids) {
        const TransferQueue::Item* item = queue->item(id);
        if (item && item->state == TransferQueue::State::failed) {
            if (failed++ == 0)
                first = item->name + QStringLiteral(": ") + item->error;
        }
    }
    if (failed == 1)
        throw Error(first);
    if (failed > 1)
        throw Error(QString::number(failed) + QStringLiteral(" files failed, the first ") + first);
}

QCoro::Task<void> uploadOne(SftpOps ops, QString local, QString target, SftpPane::ProgressFor progressFor,
                            CancelPtr cancel) {
    const QFileInfo info(local);
    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block, and the removal of the partial copy has to be awaited.
    std::exception_ptr failure;
    try {
        // Reported at the start too: an empty file gets no report of the transfer itself.
        SftpOps::Progress progress = progressFor(info.fileName());
        progress(0, info.size());
        auto uploading = ops.uploadFile(local, target, progress);
        co_await std::move(uploading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The remote file is removed after a cancel alone; after any other failure this code
        // leaves it. removePartial swallows its own Error, so the one that reaches the user is the
        // one that stopped the upload.
        if (cancel->requested) {
            auto removing = removePartial(ops, target);
            co_await std::move(removing);
        }
        std::rethrow_exception(failure);
    }
}

// One file goes straight, with its progress in the status line; several files, or a folder's, go through the
// pane's transfer queue.
QCoro::Task<void> uploadItems(SftpOps ops, QStringList localPaths, QString remoteDir,
                              SftpPane::ProgressFor progressFor, CancelPtr cancel, ClashesPtr clashes,
                              QPointer<TransferQueue> queue) {
    // Works in two phases: first every item gets its target, with all questions asked, and then
    // the files move. The user can therefore answer at the start and leave a long upload alone. If
    // all items are skipped, the queue is run with an empty list and ends at once.
    QList<QueuedFile> files;
    QStringList folders;
    // Decides between the direct way and the queue. It goes by what was asked for, not by the
    // files found: a folder holding one file still takes the queue, because its folder must be
    // made first, and so do two paths of which one was skipped.
    bool several = localPaths.size() > 1;
    for (const QString& local : localPaths) {
        // Looked at before each item, so a cancel given while a question was open stops the task
        // before the next question.
        throwIfCancelled(cancel);
        const QFileInfo info(local);
        // The last argument lets "Replace" remove the old item for a file but not for a folder,
        // whose content is merged into the one on the server.
        auto placing = remoteTarget(ops, remoteDir, info.fileName(), clashes, !info.isDir());
        const std::optional<QString> placed = co_await std::move(placing);
        if (!placed)
            continue;
        const QString target = *placed;
        if (!info.isDir()) {
            files.append({local, target, info.size()});
            continue;
        }
        // A folder: its tree without links, folders made first.
        several = true;
        // The top folder goes in ahead of its subfolders, so that parents are made before what
        // lies in them.
        folders.append(target);
        const SftpOps::LocalTree tree = SftpOps::_localTree(local, target);
        folders += tree.folders;
        for (const SftpOps::LocalFile& file : tree.files)
            files.append({file.local, file.remote, file.size});
    }
    if (!several && files.size() == 1) {
        auto uploading = uploadOne(ops, files.first().local, files.first().remote, progressFor, cancel);
        co_await std::move(uploading);
        co_return;
    }
    // Folders are kept apart from files, so a folder without files is created too. They have to
    // exist before the queue starts, since its items go straight to paths inside them.
    if (!folders.isEmpty()) {
        auto making = ops.makePaths(folders);
        co_await std::move(making);
    }
    auto running = runQueued(queue, ops, TransferQueue::Direction::upload, files, progressFor, cancel);
    co_await std::move(running);
}

// The regular files of a remote tree, listed folder by folder, with their local folders made. Links, names
// that would leave the folder on this computer and what is not a regular file (FIFOs, devices, sockets) are
// skipped.
QCoro::Task<void> collectRemote(SftpOps ops, QString remoteFolder, QString localFolder,
                                QList<QueuedFile>* files, CancelPtr cancel) {
    // The folder is made before the listing is read, so an empty remote folder still appears here.
    // mkpath also succeeds for a folder that exists, which is what lets "Replace" merge. `files`
    // points into the frame of downloadItems, which stays alive because it waits for this call.
    if (!QDir().mkpath(localFolder))
        throw Error(QStringLiteral("Could not create ") + QDir::toNativeSeparators(localFolder));
    auto listing = ops.list(remoteFolder);
    const QList<RemoteEntry> entries = co_await std::move(listing);
    const QDir local(localFolder);
    for (const RemoteEntry& entry : entries) {
        throwIfCancelled(cancel);
        if (entry.isLink() || !SftpOps::_isSafeLocalName(entry.name()))
            continue;
        // The walk goes one level deeper for each nested folder. Links were left out above, so a
        // link that points back up the tree cannot make it run in circles.
        if (entry.isDir()) {
            auto inner = collectRemote(ops, entry.path(), local.filePath(entry.name()), files, cancel);
            co_await std::move(inner);
        } else if (!entry.mode() || (*entry.mode() & 0170000) == 0100000) {
            // The mask keeps the file type: 0100644 & 0170000 is 0100000, a regular file, while a
            // FIFO with 0010644 gives 0010000 and is left out. If the server sent no mode, the
            // entry is taken for a file.
            files->append({local.filePath(entry.name()), entry.path(), entry.size()});
        }
    }
}

QCoro::Task<void> downloadItems(SftpOps ops, QList<RemoteEntry> items, QString localFolder,
                                SftpPane::ProgressFor progressFor, CancelPtr cancel, ClashesPtr clashes,
                                QPointer<TransferQueue> queue) {
    // The counterpart of uploadItems: targets and questions come first, the transfers after. The
    // local folders, however, are made while the remote trees are being listed, so they exist
    // before the first file moves, and they stay after a cancel.
    QList<QueuedFile> files;
    // The name on the server, for the status line. The local target may carry another one when the
    // user chose to keep both.
    QString singleName;
    bool several = items.size() > 1;
    for (const RemoteEntry& item : items) {
        throwIfCancelled(cancel);
        // A name that would leave the chosen folder on this computer is skipped.
        if (!SftpOps::_isSafeLocalName(item.name()))
            continue;
        auto placing = localTarget(localFolder, item.name(), clashes);
        const std::optional<QString> placed = co_await std::move(placing);
        if (!placed)
            continue;
        const QString target = *placed;
        if (item.isDir()) {
            several = true;
            auto collecting = collectRemote(ops, item.path(), target, &files, cancel);
            co_await std::move(collecting);
        } else {
            files.append({target, item.path(), item.size()});
            singleName = item.name();
        }
    }
    if (!several && files.size() == 1) {
        const QueuedFile file = files.first();
        std::exception_ptr failure;
        try {
            auto downloading = ops.downloadFile(file.remote, file.local, progressFor(singleName));
            co_await std::move(downloading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // As with an upload, a cancel removes the copy, here the local one; after another
            // failure this code leaves the file where it is.
            if (cancel->requested)
                QFile::remove(file.local);
            std::rethrow_exception(failure);
        }
        co_return;
    }
    auto running = runQueued(queue, ops, TransferQueue::Direction::download, files, progressFor, cancel);
    co_await std::move(running);
}

QCoro::Task<void> removeItems(SftpOps ops, QList<RemoteEntry> items) {
    // One item after another, and the first failure ends the loop: with 5 items and an error at
    // the third, two are gone and three remain. _task reads the folder again afterwards, which
    // shows what is left.
    for (const RemoteEntry& item : items) {
        auto removing = ops.remove(item);
        co_await std::move(removing);
    }
}

// Writes the edited text with the file's own line endings and untouched bytes; gives the error, if any.
QCoro::Task<QString> saveText(SftpOps ops, QString path, TextFile file, QString text) {
    try {
        auto writing = ops.writeBytes(path, file.encode(text));
        co_await std::move(writing);
    } catch (const Error& e) {
        co_return e.message();
    }
    co_return QString();
}

QCoro::Task<void> createFile(SftpOps ops, QString folder, QString name, ClashesPtr clashes) {
    // The name is settled before anything is written. If the user skips, the function returns
    // without an error and the skipped count makes _task say "Creating file - skipped". The last
    // argument makes "Replace" remove the old item first, so that a folder of that name does not
    // stand in the way of the file.
    auto placing = remoteTarget(ops, folder, name, clashes, true);
    const std::optional<QString> target = co_await std::move(placing);
    if (!target)
        co_return;
    auto writing = ops.writeText(*target, QString());
    co_await std::move(writing);
}

QCoro::Task<void> renameTo(SftpOps ops, QString from, QString folder, QString name, ClashesPtr clashes) {
    // "Replace" removes the item that holds the name, so the rename meets a free path. `from` is a
    // full path while the target is put together from `folder` and `name`.
    auto placing = remoteTarget(ops, folder, name, clashes, true);
    const std::optional<QString> target = co_await std::move(placing);
    if (!target)
        co_return;
    auto renaming = ops.rename(from, *target);
    co_await std::move(renaming);
}

QCoro::Task<void> copyTo(SftpOps ops, QString from, QString folder, QString name, ClashesPtr clashes) {
    auto placing = remoteTarget(ops, folder, name, clashes, true);
    const std::optional<QString> target = co_await std::move(placing);
    if (!target)
        co_return;
    auto copying = ops.copyRemote(from, *target);
    co_await std::move(copying);
}

QCoro::Task<void> compressTo(SftpOps ops, QList<RemoteEntry> items, QString folder, QString name,
                             ClashesPtr clashes) {
    // Settled before the archive is made, so a skipped name costs no packing on the server.
    auto placing = remoteTarget(ops, folder, name, clashes, true);
    const std::optional<QString> target = co_await std::move(placing);
    if (!target)
        co_return;
    auto compressing = ops.compress(items, *target);
    co_await std::move(compressing);
}

// Unpacks into a new folder first, then moves the folder (to a folder named like the archive) or each item
// it holds (`here`) into `folder`, asking about every name that is taken. What stays behind is removed.
QCoro::Task<void> extractTo(SftpOps ops, RemoteEntry entry, QString folder, bool here, ClashesPtr clashes) {
    // Runs outside the try below: if unpacking fails there is no folder name to clean up, and
    // nothing in `folder` has been asked about or moved yet.
    auto unpacking = ops.unpack(entry, folder);
    const QString staging = co_await std::move(unpacking);
    std::exception_ptr failure;
    try {
        QList<std::pair<QString, QString>> moves; // from, name
        if (here) {
            auto listing = ops.list(staging);
            const QList<RemoteEntry> items = co_await std::move(listing);
            // extract() starts with a count of 1, as it cannot know what the archive holds. The
            // real number is set here, before the first question: with 4 items `several` becomes
            // true for the questions.
            clashes->items = int(items.size());
            for (const RemoteEntry& item : items)
                moves.append({item.path(), item.name()});
        } else {
            moves.append({staging, SftpOps::_stripArchiveExt(entry.name())});
        }
        // A skipped item simply stays in the staging folder and is removed along with it below.
        for (const auto& [from, name] : moves) {
            auto placing = remoteTarget(ops, folder, name, clashes, true);
            const std::optional<QString> target = co_await std::move(placing);
            if (!target)
                continue;
            auto moving = ops.rename(from, *target);
            co_await std::move(moving);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // When the staging folder itself was renamed to its target it no longer exists, and there
        // is nothing to remove. After "Extract here", a skip or a failure it is still there. This
        // step runs before a failure is raised again, so a broken extraction does not leave the
        // folder behind.
        auto exists = ops.exists(staging);
        if (co_await std::move(exists)) {
            auto removing = ops.remove(
                RemoteEntry(folder, staging.section(QLatin1Char('/'), -1), 0, 040755, std::nullopt));
            co_await std::move(removing);
        }
    } catch (const Error&) {
        // the task's own outcome is the one reported
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

// Builds the widgets and connects them, from top to bottom: toolbar, listing area, transfer panel
// and status row. The folder is not opened here but at the first showEvent.
SftpPane::SftpPane(QString hostId, QString paneId, SshPool& pool, Workspace& workspace,
                   ShellController& controller, QWidget* parent)
    : QWidget(parent)
    , _hostId(std::move(hostId))
    , _paneId(std::move(paneId))
    , _ops(_hostId, pool)
    , _workspace(workspace)
    , _controller(controller) {
    setObjectName(QStringLiteral("SftpPane"));
    livePanes().insert(this);
    setAcceptDrops(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    // The dialogs are called through _pickers by the toolbar and the menus alike. An empty result
    // means that the user closed the dialog, and the callers then start nothing.
    _pickers.files = [](QWidget* owner) {
        return QFileDialog::getOpenFileNames(owner, QStringLiteral("Upload files"));
    };
    _pickers.folder = [](QWidget* owner) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("Upload folder"));
    };
    _pickers.downloadFolder = [](QWidget* owner) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("Download to..."));
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* toolbar = new QHBoxLayout();
    // The right end stays clear of the close button a split pane shows in its top right corner.
    toolbar->setContentsMargins(8, 6, 8 + paneCornerClearance, 6);
    toolbar->setSpacing(4);
    _up = new ToolIcon(QStringLiteral("arrow-up"), QStringLiteral("Up"), this);
    _up->setObjectName(QStringLiteral("UpButton"));
    _refresh = new ToolIcon(QStringLiteral("refresh"), QStringLiteral("Refresh"), this);
    _refresh->setObjectName(QStringLiteral("RefreshButton"));
    _pathField = new QLineEdit(this);
    _pathField->setObjectName(QStringLiteral("PathField"));
    _pathField->setAccessibleName(QStringLiteral("Path"));
    _pathField->setFont(Theme::font(13));
    _pathField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); // a narrow pane keeps its buttons
    _upload = new ToolIcon(QStringLiteral("upload"), QStringLiteral("Upload files"), this);
    _upload->setObjectName(QStringLiteral("UploadButton"));
    _download = new ToolIcon(QStringLiteral("download"), QStringLiteral("Download selected"), this);
    _download->setObjectName(QStringLiteral("DownloadButton"));
    toolbar->addWidget(_up);
    toolbar->addWidget(_refresh);
    toolbar->addWidget(_pathField, 1);
    toolbar->addWidget(_upload);
    toolbar->addWidget(_download);
    column->addLayout(toolbar);
    column->addWidget(new Divider(this));

    // Three pages, of which one shows at a time: spinner, error and listing. _showState picks them
    // by pointer, so their order in the stack does not matter.
    _body = new QStackedWidget(this);
    _spinnerBox = new QWidget(_body);
    auto* spinnerLayout = new QVBoxLayout(_spinnerBox);
    spinnerLayout->addWidget(new Spinner(24, _spinnerBox), 0, Qt::AlignCenter);
    _errorLabel = new QLabel(_body);
    _errorLabel->setObjectName(QStringLiteral("SftpError"));
    // A server's message may contain characters that look like markup; plain text shows them as
    // they are.
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setWordWrap(true);
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setProperty("tone", QStringLiteral("error"));
    _errorLabel->setContentsMargins(24, 24, 24, 24);
    _scroll = new QScrollArea(_body);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent, because setWidget() below gives it to the scroll area, which then
    // owns it.
    _list = new SftpListView();
    _scroll->setWidget(_list);
    _body->addWidget(_spinnerBox);
    _body->addWidget(_errorLabel);
    _body->addWidget(_scroll);
    column->addWidget(_body, 1);

    // A child of the pane, so it goes with it. Coroutines that may run longer hold it through a
    // QPointer.
    _queue = new TransferQueue(_ops, this);
    AppStore& store = pool.store();
    _queue->setLimit(store.settings.sftpParallelTransfers);
    // The limit follows the settings while the pane is open; a transfer task need not be started
    // again for it.
    connect(&store, &AppStore::changed, this,
            [this, &store] { _queue->setLimit(store.settings.sftpParallelTransfers); });
    _transfers = new TransferPanel(*_queue, this);

    auto* statusRow = new QWidget(this);
    statusRow->setFixedHeight(24);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(10, 0, 6, 0);
    _statusLabel = new QLabel(statusRow);
    _statusLabel->setObjectName(QStringLiteral("SftpStatus"));
    _statusLabel->setTextFormat(Qt::PlainText);
    _statusLabel->setFont(Theme::font(11));
    _statusLabel->setProperty("tone", QStringLiteral("muted"));
    // The text's length has no say in the width, so a long file name cannot push the pane wider;
    // _showState shortens the text to the room there is.
    _statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLayout->addWidget(_statusLabel, 1);
    _cancel = new QPushButton(QStringLiteral("Cancel"), statusRow);
    _cancel->setObjectName(QStringLiteral("CancelTransferButton"));
    _cancel->setProperty("variant", QStringLiteral("text"));
    _cancel->setStyleSheet(QStringLiteral("min-height: 20px; padding: 0 8px; font-size: 11px;"));
    _cancel->hide();
    statusLayout->addWidget(_cancel);
    column->addWidget(_transfers);
    column->addWidget(new Divider(this));
    column->addWidget(statusRow);

    connect(_up, &QAbstractButton::clicked, this, [this] {
        startUserTask(open(RemoteEntry::parentPath(_path)), QStringLiteral("Opening the folder"), this);
    });
    connect(_refresh, &QAbstractButton::clicked, this,
            [this] { startUserTask(open(_path), QStringLiteral("Opening the folder"), this); });
    // Spaces around the path are dropped, and an empty field starts nothing. If the path cannot be
    // listed, the error page shows but _path stays, so Refresh goes back to the last folder that
    // opened.
    connect(_pathField, &QLineEdit::returnPressed, this, [this] {
        const QString typed = _pathField->text().trimmed();
        if (!typed.isEmpty())
            startUserTask(open(typed), QStringLiteral("Opening the folder"), this);
    });
    connect(_upload, &QAbstractButton::clicked, this, [this] {
        const QStringList files = _pickers.files(window());
        if (!files.isEmpty())
            startUserTask(uploadFiles(files), QStringLiteral("Uploading"), this);
    });
    // The items are copied before the folder dialog opens, so a listing that changes meanwhile
    // does not change what is downloaded.
    connect(_download, &QAbstractButton::clicked, this, [this] {
        const QList<RemoteEntry> items = selected();
        if (items.isEmpty())
            return;
        const QString folder = _pickers.downloadFolder(window());
        if (!folder.isEmpty())
            startUserTask(download(items, folder), QStringLiteral("Downloading"), this);
    });
    connect(_cancel, &QPushButton::clicked, this, &SftpPane::cancelTransfers);
    // A row number is an index into _entries. This holds because _showState hands the view the
    // same list after each change; a change to _entries without that call would make rows point at
    // other files.
    connect(_list, &SftpListView::rowPressed, this,
            [this](int row, bool toggle) { select(_entries[row].path(), toggle); });
    connect(_list, &SftpListView::rowActivated, this, [this](int row) {
        // A copy, not a reference, as opening a folder replaces _entries while the coroutine is
        // still at work.
        const RemoteEntry entry = _entries[row];
        if (entry.isDir())
            startUserTask(open(entry.path()), QStringLiteral("Opening the folder"), this);
        else
            startUserTask(edit(entry), QStringLiteral("Opening the file"), this);
    });
    // itemMenu() works on the selection. A right click on an unselected row therefore selects that
    // row alone first, while a click on one of several selected rows keeps them all for the menu.
    connect(_list, &SftpListView::rowContext, this, [this](int row, QPoint at) {
        if (!_selection.contains(_entries[row].path()))
            select(_entries[row].path(), false);
        _openMenu(itemMenu(), at);
    });
    connect(_list, &SftpListView::backgroundPressed, this, &SftpPane::clearSelection);
    connect(_list, &SftpListView::backgroundContext, this,
            [this](QPoint at) { _openMenu(backgroundMenu(), at); });
    // Any press inside the pane makes it the focused pane of its tab.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
    connect(&workspace, &Workspace::changed, this, &SftpPane::_refreshFocus);
    // Takes note of the state the pane starts in. The pane is not visible yet, so this call does
    // not take the keyboard focus.
    _refreshFocus();
    _showState();
}

SftpPane::~SftpPane() {
    // Taken out first, so that withTransfers() can no longer hand out a pane that is being
    // destroyed. The cancel has to happen in this body: the queue is a child and is deleted later,
    // by the base class.
    livePanes().erase(this);
    // A transfer never outlives its pane unseen: it stops as if cancelled.
    cancelTransfers();
}

QList<SftpPane*> SftpPane::withTransfers(const QStringList& paneIds) {
    QList<SftpPane*> out;
    for (SftpPane* pane : livePanes()) {
        if (pane->transferRunning() && paneIds.contains(pane->_paneId))
            out.append(pane);
    }
    return out;
}

// True when the panes may go: nothing is running, or the user agreed to stop it. Without an
// overlay the question cannot be asked, and the answer is no rather than a silent stop.
QCoro::Task<bool> SftpPane::mayClose(QPointer<OverlayHost> overlay, QStringList paneIds) {
    // A pane with tasks counts its tasks, however many files they move. A pane with 2 tasks and
    // another with no task but 3 active queue items give 5, and the question reads "Stop 5 running
    // transfers?".
    qsizetype running = 0;
    for (SftpPane* pane : withTransfers(paneIds)) {
        // The queue's own items (retried or resumed from its panel) count where no task waits for them.
        running += pane->_cancels.empty() ? qsizetype(pane->_queue->totals().active)
                                          : qsizetype(pane->_cancels.size());
    }
    if (running == 0)
        co_return true;
    if (!overlay)
        co_return false;
    const QString title = running == 1 ? QStringLiteral("Stop the running transfer?")
                                       : QStringLiteral("Stop ") + QString::number(running) +
                                             QStringLiteral(" running transfers?");
    auto asking = confirm(*overlay, title,
                          QStringLiteral("Closing stops ") +
                              (running == 1 ? QStringLiteral("it") : QStringLiteral("them")) +
                              QStringLiteral(". A partly uploaded file is removed from the server, a partly "
                                             "downloaded one from this computer."),
                          QStringLiteral("Stop and close"));
    if (!co_await std::move(asking))
        co_return false;
    // Asked again: a pane may have gone, or a transfer ended, while the question was open.
    for (SftpPane* pane : withTransfers(paneIds))
        pane->cancelTransfers();
    co_return true;
}

void SftpPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the pane again, for instance after a change of tab, must not send it back to the
    // home folder. The flag is set before the start because open() reads it.
    if (!_started) {
        _started = true;
        startUserTask(_start(), QStringLiteral("Opening the file browser"), this);
    }
}

QCoro::Task<void> SftpPane::_start() {
    QPointer<SftpPane> self(this);
    // A copy that lives in the coroutine's frame. The member would go with the pane while a
    // request is still on its way; this is also why `self` is checked after each wait before a
    // member is touched.
    SftpOps ops = _ops;
    QString home;
    try {
        auto asking = ops.home();
        home = co_await std::move(asking);
    } catch (const Error& e) {
        if (!self)
            co_return;
        _error = e.message();
        // The spinner has precedence over the error in _showState, so the flag must be cleared for
        // the message to appear.
        _loading = false;
        _showState();
        co_return;
    }
    if (!self)
        co_return;
    auto opening = open(home);
    co_await std::move(opening);
}

// Lists `path` and makes it the shown folder. The pane changes over only after the listing has
// arrived: if it fails, _path, _entries and _selection keep their old values and just _error is
// set.
QCoro::Task<void> SftpPane::open(QString path) {
    QPointer<SftpPane> self(this);
    SftpOps ops = _ops;
    // Reading the shown folder again (after a task, or F5) keeps the list, its scroll position and the
    // selection of what is still there; another folder starts at its top with nothing selected.
    const bool again = path == _path && !_error && _started;
    _loading = true;
    _keepList = again;
    _showState();
    // Read before the wait, since the list may be scrolled or redrawn until the new entries are
    // there.
    const int scrolled = _scroll->verticalScrollBar()->value();
    try {
        auto listing = ops.list(path);
        QList<RemoteEntry> entries = co_await std::move(listing);
        if (!self)
            co_return;
        // Compared once more instead of using `again`: _path can have changed during the wait, and
        // `again` is also false when the same folder is read after an error. In that case the
        // selection is still kept.
        const bool same = path == _path;
        if (!same) {
            // What the status said was about the folder left behind.
            _status.reset();
        }
        _path = path;
        _pathField->setText(path);
        _entries = std::move(entries);
        if (same) {
            // Keeps the selected paths that are still listed. With a and b selected and b deleted,
            // just a remains, so a later command cannot be aimed at something that has gone.
            QSet<QString> still;
            for (const RemoteEntry& entry : std::as_const(_entries)) {
                if (_selection.contains(entry.path()))
                    still.insert(entry.path());
            }
            _selection = std::move(still);
        } else {
            _selection.clear();
        }
        _error.reset();
    } catch (const Error& e) {
        if (!self)
            co_return;
        _error = e.message();
    }
    _loading = false;
    _keepList = false;
    _showState();
    if (again && !_error) {
        // The list takes its new height now rather than at the next layout pass, so that the old position is
        // within the scroll range when it is put back.
        _list->resize(_list->width(), std::max(_list->minimumHeight(), _scroll->viewport()->height()));
        _scroll->verticalScrollBar()->setValue(scrolled);
    }
}

// In the order of the listing, not of the clicks, since _selection is an unordered set of paths. A
// selected path without an entry is left out.
QList<RemoteEntry> SftpPane::selected() const {
    QList<RemoteEntry> out;
    for (const RemoteEntry& entry : _entries) {
        if (_selection.contains(entry.path()))
            out.append(entry);
    }
    return out;
}

// Without `toggle` the path becomes the whole selection, even when it was one of several. With it
// the path joins the selection or, if it is already there, leaves it.
void SftpPane::select(const QString& path, bool toggle) {
    if (!toggle)
        _selection = {path};
    else if (_selection.contains(path))
        _selection.remove(path);
    else
        _selection.insert(path);
    _showState();
}

void SftpPane::selectAll() {
    _selection.clear();
    for (const RemoteEntry& entry : std::as_const(_entries))
        _selection.insert(entry.path());
    _showState();
}

void SftpPane::clearSelection() {
    _selection.clear();
    _showState();
}

// A status that was set hides the counts, and it stays until another one replaces it or another
// folder opens. Without one the text is, for example, "12 items · 2 selected".
QString SftpPane::statusText() const {
    if (_status)
        return *_status;
    QString text = QString::number(_entries.size()) + QStringLiteral(" items");
    const qsizetype count = selected().size();
    if (count > 0)
        text += QStringLiteral(" · ") + QString::number(count) + QStringLiteral(" selected");
    return text;
}

void SftpPane::_setStatus(const QString& text) {
    _status = text;
    _showState();
}

// The one place where the state becomes visible; methods change the fields and then call this.
// Loading comes before an error and an error before the list, but a folder that is being read
// again keeps its list instead of the spinner.
void SftpPane::_showState() {
    if (_loading && !_keepList)
        _body->setCurrentWidget(_spinnerBox);
    else if (_error) {
        _errorLabel->setText(*_error);
        _body->setCurrentWidget(_errorLabel);
    } else {
        _body->setCurrentWidget(_scroll);
    }
    _list->setEntries(_entries, _selection);
    _download->setEnabled(!selected().isEmpty());
    const QString status = statusText();
    // The tooltip holds the whole text, as the label may show a shortened one. The cut is made for
    // the label's width at this moment, with at least 40 pixels for a label that has not been laid
    // out yet.
    _statusLabel->setToolTip(status);
    _statusLabel->setText(QFontMetrics(_statusLabel->font())
                              .elidedText(status, Qt::ElideRight, std::max(40, _statusLabel->width())));
    // Follows the tasks, not the queue: items retried from the transfer panel do not bring up this
    // button.
    _cancel->setVisible(!_cancels.empty());
    Q_EMIT stateChanged();
}

// Works out whether this pane is the focused one of the active tab. A pane that is in no tab ends
// up with both flags false.
void SftpPane::_refreshFocus() {
    bool focused = false;
    bool active = false;
    const auto& tabs = _workspace.tabs();
    for (size_t i = 0; i < tabs.size(); ++i) {
        for (const Pane* pane : tabs[i]->root->panes()) {
            if (pane->id == _paneId) {
                focused = tabs[i]->focusedPaneId == _paneId;
                active = int(i) == _workspace.activeIndex();
            }
        }
    }
    // Just the step from unfocused to focused counts. The workspace reports many kinds of change,
    // and acting on each would pull the keyboard back to the list again and again. Focus that is
    // already inside the pane, say in the path field, stays where it is.
    const bool gained = focused && active && !(_focused);
    _focused = focused && active;
    if (gained && isVisible()) {
        QWidget* now = QApplication::focusWidget();
        if (!now || !isAncestorOf(now))
            _list->setFocus(Qt::OtherFocusReason);
    }
}

// Sees the presses on the child widgets that existed at the end of the constructor; a child added
// later needs the filter installed as well. The press is passed on in every case, so the click
// still does its normal work in the child.
bool SftpPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        for (const auto& tab : _workspace.tabs()) {
            for (const Pane* pane : tab->root->panes()) {
                if (pane->id == _paneId && tab->focusedPaneId != _paneId) {
                    _workspace.focus(*tab, _paneId);
                    return QWidget::eventFilter(watched, event);
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Keys arrive here when the focused child does not use them, so Backspace in the path field edits
// the text and does not leave the folder. Delete and F2 count as handled even when the selection
// does not fit; F2 needs exactly one item.
void SftpPane::keyPressEvent(QKeyEvent* event) {
    const QList<RemoteEntry> items = selected();
    switch (event->key()) {
    case Qt::Key_F5:
        startUserTask(open(_path), QStringLiteral("Opening the folder"), this);
        return;
    case Qt::Key_Delete:
        if (!items.isEmpty())
            startUserTask(remove(items), QStringLiteral("Deleting"), this);
        return;
    case Qt::Key_F2:
        if (items.size() == 1)
            startUserTask(rename(items.first()), QStringLiteral("Renaming"), this);
        return;
    case Qt::Key_Backspace:
        startUserTask(open(RemoteEntry::parentPath(_path)), QStringLiteral("Opening the folder"), this);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void SftpPane::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // The check for an empty list is needed because all_of is true for no elements, which would
    // accept dragged text that holds no files at all.
    if (!urls.isEmpty() &&
        std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void SftpPane::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    startUserTask(uploadPaths(paths), QStringLiteral("Uploading"), this);
}

OverlayHost* SftpPane::_overlay() const {
    return _controller.dialogContext();
}

QString SftpPane::_join(const QString& name) const {
    return RemoteEntry::joinPath(_path, name);
}

void SftpPane::_openMenu(std::vector<MenuItemSpec> items, QPoint at) {
    startUserTask(showAppContextMenu(window(), at, std::move(items)), QStringLiteral("The menu"), this);
}

// `items` decides whether a question is put as one of several. The overlay is fetched when a
// question comes up, and through a guarded pointer, so a task that outlives the pane does not
// reach into it.
std::shared_ptr<SftpPane::Clashes> SftpPane::_clashes(int items) {
    auto clashes = std::make_shared<Clashes>();
    clashes->items = items;
    QPointer<SftpPane> self(this);
    clashes->ask = [self](QString name, QString where, bool several) {
        return askIn(self ? QPointer<OverlayHost>(self->_overlay()) : QPointer<OverlayHost>(),
                     std::move(name), std::move(where), several);
    };
    return clashes;
}

// Runs `work` and tells how it went. Uploading 3 items with 1 skipped ends in "done, 1 skipped"; a
// rename whose one item was skipped ends in "skipped". `cancel` and `clashes` may be null for work
// that has neither. Failures end here as status text and are not passed on to the caller.
QCoro::Task<void> SftpPane::_task(QString label, Work work, std::shared_ptr<Cancel> cancel,
                                  std::shared_ptr<Clashes> clashes) {
    QPointer<SftpPane> self(this);
    _setStatus(label + QStringLiteral("..."));
    QString outcome;
    try {
        auto running = work();
        co_await std::move(running);
        if (clashes && clashes->skipped > 0 && clashes->placed == 0)
            outcome = label + QStringLiteral(" - skipped");
        else if (clashes && clashes->skipped > 0)
            outcome = label + QStringLiteral(" - done, ") + QString::number(clashes->skipped) +
                      QStringLiteral(" skipped");
        else
            outcome = label + QStringLiteral(" - done");
    } catch (const Error& e) {
        // The flag decides, not the message: stopping a transfer can surface as many different
        // errors, and after a cancel they are no news to the user.
        outcome = cancel && cancel->requested ? label + QStringLiteral(" - cancelled")
                                              : label + QStringLiteral(" - failed: ") + e.message();
    } catch (const std::exception& e) {
        outcome = label + QStringLiteral(" - failed: ") + QString::fromLocal8Bit(e.what());
    }
    if (!self)
        co_return;
    // Taken out before the status is set, so that the redraw in _setStatus already hides the
    // Cancel button.
    if (cancel)
        _cancels.erase(cancel);
    _setStatus(outcome);
    // Done after a failure too, since part of the work may have changed the folder. It reads the
    // folder shown now, which need not be the one where the task began.
    auto reopening = open(_path);
    co_await std::move(reopening);
}

SftpOps::Progress SftpPane::_progressFor(QString name, std::shared_ptr<Cancel> cancel) {
    // `clock` runs from the start of the file and `shown` from the last report that was displayed.
    // `base` is the byte count at which the clock started, and `last` reveals a count that falls
    // back.
    struct Meter {
        QElapsedTimer clock;
        QElapsedTimer shown;
        qint64 base = 0;
        qint64 last = -1;
    };
    auto meter = std::make_shared<Meter>();
    QPointer<SftpPane> self(this);
    return [self, name, cancel, meter](qint64 done, qint64 total) {
        // This is how a cancel reaches a running transfer: the Error leaves the callback and
        // unwinds the work that called it. It comes before the limit on reports below, so a cancel
        // is not held back by it.
        throwIfCancelled(cancel);
        if (!self)
            return;
        // When the count drops, say from 5000 to 0, another run has begun; without a new start its
        // speed would include the time of the one before.
        if (!meter->clock.isValid() || done < meter->last) {
            // A new file under the same name (a folder's items): speed from here on.
            meter->clock.start();
            meter->base = done;
        }
        meter->last = done;
        // A few reports a second are enough to read; the last one always shows.
        if (meter->shown.isValid() && meter->shown.elapsed() < 100 && done < total)
            return;
        meter->shown.start();
        // On the first report `done` equals `base`, so an elapsed time of 0 is passed and no speed
        // is worked out from a moment in which nothing has moved.
        const qint64 elapsed = meter->clock.elapsed();
        self->_setStatus(elapsed > 0 && done > meter->base
                             ? sftpformat::progress(name, done, total, elapsed) // speed over the whole file
                             : sftpformat::progress(name, done, total, 0));
    };
}

// Adds a cancel flag and progress to _task. The flag goes into _cancels before the work starts, so
// the Cancel button and transferRunning() know of it from the first redraw; _task takes it out at
// the end.
QCoro::Task<void>
SftpPane::_transfer(QString label,
                    std::function<QCoro::Task<void>(ProgressFor, std::shared_ptr<Cancel>)> work,
                    std::shared_ptr<Clashes> clashes) {
    auto cancel = std::make_shared<Cancel>();
    _cancels.insert(cancel);
    QPointer<SftpPane> self(this);
    // Once the pane has gone there is no status line to write to, but the callback still has to
    // check the flag, because that is what stops the work.
    ProgressFor progressFor = [self, cancel](QString name) -> SftpOps::Progress {
        if (!self)
            return [cancel](qint64, qint64) { throwIfCancelled(cancel); };
        return self->_progressFor(std::move(name), cancel);
    };
    auto running = _task(
        label, [work, progressFor, cancel] { return work(progressFor, cancel); }, cancel, clashes);
    co_await std::move(running);
}

// Asks for a stop and does not wait for it. Tasks notice the flag at their next check, and
// transferRunning() stays true until they have ended. cancelAll() also reaches queue items that no
// task is waiting for.
void SftpPane::cancelTransfers() {
    for (const auto& cancel : _cancels)
        cancel->requested = true;
    _queue->cancelAll();
}

// Both parts are needed: a single file runs as a task without a queue item, and an item retried
// from the panel runs in the queue without a task.
bool SftpPane::transferRunning() const {
    return !_cancels.empty() || !_queue->idle();
}

QCoro::Task<void> SftpPane::uploadFiles(QStringList localFiles) {
    QStringList files;
    for (const QString& file : localFiles) {
        if (!file.isEmpty())
            files << file;
    }
    // Copied now, _path above all: the user may open another folder while the upload runs, and the
    // files must still go to the one that was shown at the start.
    const SftpOps ops = _ops;
    const QPointer<TransferQueue> queue = _queue;
    const QString dir = _path;
    const ClashesPtr clashes = _clashes(int(files.size()));
    auto running = _transfer(
        QStringLiteral("Uploading ") + QString::number(localFiles.size()) + QStringLiteral(" file(s)"),
        [ops, files, dir, clashes, queue](ProgressFor progressFor, CancelPtr cancel) {
            return uploadItems(ops, files, dir, progressFor, cancel, clashes, queue);
        },
        clashes);
    co_await std::move(running);
}

QCoro::Task<void> SftpPane::uploadFolder(QString localFolder) {
    const SftpOps ops = _ops;
    const QPointer<TransferQueue> queue = _queue;
    const QString dir = _path;
    const ClashesPtr clashes = _clashes(1);
    auto running = _transfer(
        QStringLiteral("Uploading ") + QFileInfo(localFolder).fileName(),
        [ops, localFolder, dir, clashes, queue](ProgressFor progressFor, CancelPtr cancel) {
            // A list of one. As the item is a folder, uploadItems sends its files through the
            // queue whatever their number.
            return uploadItems(ops, {localFolder}, dir, progressFor, cancel, clashes, queue);
        },
        clashes);
    co_await std::move(running);
}

// Takes files and folders mixed, as they come from a drop; uploadItems tells them apart for each
// path.
QCoro::Task<void> SftpPane::uploadPaths(QStringList localPaths) {
    const SftpOps ops = _ops;
    const QPointer<TransferQueue> queue = _queue;
    const QString dir = _path;
    const ClashesPtr clashes = _clashes(int(localPaths.size()));
    auto running = _transfer(
        QStringLiteral("Uploading ") + QString::number(localPaths.size()) + QStringLiteral(" item(s)"),
        [ops, localPaths, dir, clashes, queue](ProgressFor progressFor, CancelPtr cancel) {
            return uploadItems(ops, localPaths, dir, progressFor, cancel, clashes, queue);
        },
        clashes);
    co_await std::move(running);
}

QCoro::Task<void> SftpPane::download(QList<RemoteEntry> items, QString localFolder) {
    const SftpOps ops = _ops;
    const QPointer<TransferQueue> queue = _queue;
    // The count is that of the selected items and not of the files inside folders: questions are
    // asked for the top names alone.
    const ClashesPtr clashes = _clashes(int(items.size()));
    auto running = _transfer(
        QStringLiteral("Downloading ") + QString::number(items.size()) + QStringLiteral(" item(s)"),
        [ops, items, localFolder, clashes, queue](ProgressFor progressFor, CancelPtr cancel) {
            return downloadItems(ops, items, localFolder, progressFor, cancel, clashes, queue);
        },
        clashes);
    co_await std::move(running);
}

QCoro::Task<void> SftpPane::newFile() {
    OverlayHost* overlay = _overlay();
    if (!overlay)
        co_return;
    QPointer<SftpPane> self(this);
    auto asking = promptText(*overlay, QStringLiteral("New file"));
    const std::optional<QString> name = co_await std::move(asking);
    // An empty optional means that the prompt was dismissed; nothing has been sent to the server
    // by then.
    if (!self || !name)
        co_return;
    const SftpOps ops = _ops;
    const QString folder = _path;
    const QString fileName = *name;
    const ClashesPtr clashes = _clashes(1);
    // No cancel flag is passed: this work shows no Cancel button, does not count as a running
    // transfer and is not asked about when the pane closes.
    auto running = _task(
        QStringLiteral("Creating file"),
        [ops, folder, fileName, clashes] { return createFile(ops, folder, fileName, clashes); }, nullptr,
        clashes);
    co_await std::move(running);
}

QCoro::Task<void> SftpPane::newFolder() {
    OverlayHost* overlay = _overlay();
    if (!overlay)
        co_return;
    QPointer<SftpPane> self(this);
    auto asking = promptText(*overlay, QStringLiteral("New folder"));
    const std::optional<QString> name = co_await std::move(asking);
    if (!self || !name)
        co_return;
    const SftpOps ops = _ops;
    const QString path = _join(*name);
    // Unlike a new file, this has no clash handling: a taken name brings no question, and an Error
    // from mkdir appears in the status line as a failure.
    auto running = _task(QStringLiteral("Creating folder"), [ops, path] {
        SftpOps o = ops;
        return o.mkdir(path);
    });
    co_await std::move(running);
}

QCoro::Task<void> SftpPane::rename(RemoteEntry entry) {
    OverlayHost* overlay = _overlay();
    if (!overlay)
        co_return;
    QPointer<SftpPane> self(this);
    auto asking = promptText(*overlay, QStringLiteral("Rename"), entry.name());
    const std::optional<QString> name = co_await std::move(asking);
    // An unchanged name has to end here. Otherwise remoteTarget would find the entry itself under
    // that name, and "Replace" would remove the very item that is to be renamed.
    if (!self || !name || *name == entry.name())
        co_return;
    const SftpOps ops = _ops;
    const QString from = entry.path();
    const QString folder = _path;
    const QString newName = *name;
    const ClashesPtr clashes = _clashes(1);
    auto running = _task(
        QStringLiteral("Renaming"),
        [ops, from, folder, newName, clashes] { return renameTo(ops, from, folder, newName, clashes); },
        nullptr, clashes);
    co_await std::move(running);
}

QString SftpPane::octalText(std::optional<quint32> mode) {
    if (!mode)
        return QStringLiteral("644");
    // The mask drops the file type: 0100644 gives "644". Small values are filled up to three
    // digits, so 0100007 gives "007".
    return QString::number(*mode & 0777, 8).rightJustified(3, QLatin1Char('0'));
}

QCoro::Task<void> SftpPane::chmod(RemoteEntry entry) {
    OverlayHost* overlay = _overlay();
    if (!overlay)
        co_return;
    QPointer<SftpPane> self(this);
    auto asking = promptText(*overlay, QStringLiteral("Permissions (octal)"), octalText(entry.mode()));
    const std::optional<QString> answer = co_await std::move(asking);
    if (!self || !answer)
        co_return;
    // The text is read as octal, so "755" becomes 493, while "789" or an empty text does not parse
    // and ends without a change. "-1" does parse, which is why the sign is checked too.
    bool octal = false;
    const int mode = answer->toInt(&octal, 8);
    if (!octal || mode < 0)
        co_return;
    const SftpOps ops = _ops;
    const QString path = entry.path();
    auto running = _task(QStringLiteral("chmod"), [ops, path, mode] {
        SftpOps o = ops;
        return o.chmod(path, mode);
    });
    co_await std::move(running);
}

QCoro::Task<void> SftpPane::compress(QList<RemoteEntry> items, QString suffix) {
    OverlayHost* overlay = _overlay();
    if (!overlay || items.isEmpty())
        co_return;
    QPointer<SftpPane> self(this);
    // One item "logs" with ".zip" suggests "logs.zip"; several items suggest "archive.zip". The
    // user may change it, and the name is used as typed.
    const QString initial = (items.size() == 1 ? items.first().name() : QStringLiteral("archive")) + suffix;
    auto asking = promptText(*overlay, QStringLiteral("Archive name"), initial);
    const std::optional<QString> name = co_await std::move(asking);
    if (!self || !name)
        co_return;
    const SftpOps ops = _ops;
    const QString folder = _path;
    const QString archive = *name;
    const ClashesPtr clashes = _clashes(1);
    auto running = _task(
        QStringLiteral("Compressing"),
        [ops, items, folder, archive, clashes] { return compressTo(ops, items, folder, archive, clashes); },
        nullptr, clashes);
    co_await std::move(running);
}

QCoro::Task<void> SftpPane::extract(RemoteEntry entry, bool here) {
    const SftpOps ops = _ops;
    const QString folder = _path;
    // 1 fits the case where the whole folder is moved. For `here`, extractTo puts in the real
    // number once the archive is unpacked.
    const ClashesPtr clashes = _clashes(1);
    auto running = _task(
        QStringLiteral("Extracting ") + entry.name(),
        [ops, entry, folder, here, clashes] { return extractTo(ops, entry, folder, here, clashes); }, nullptr,
        clashes);
    co_await std::move(running);
}

// Builds the title and the text of the question. One file gives Delete "a.txt"? and three items
// with a folder among them give "Delete 3 items?" with the note on folder contents. The plural
// hangs on the count alone, the note on at least one folder.
std::pair<QString, QString> SftpPane::deleteQuestion(const QList<RemoteEntry>& items) {
    const QString what = items.size() == 1
                             ? QStringLiteral("\"") + items.first().name() + QStringLiteral("\"")
                             : QString::number(items.size()) + QStringLiteral(" items");
    const bool folders =
        std::any_of(items.begin(), items.end(), [](const RemoteEntry& entry) { return entry.isDir(); });
    return {QStringLiteral("Delete ") + what + QStringLiteral("?"),
            QString::fromLatin1(items.size() == 1 ? "This permanently deletes it from the server"
                                                  : "This permanently deletes them from the server") +
                (folders ? QStringLiteral(", including folder contents") : QString()) + QStringLiteral(".")};
}

QCoro::Task<void> SftpPane::remove(QList<RemoteEntry> items) {
    OverlayHost* overlay = _overlay();
    if (!overlay || items.isEmpty())
        co_return;
    QPointer<SftpPane> self(this);
    const auto [title, message] = deleteQuestion(items);
    auto asking = confirm(*overlay, title, message);
    const bool yes = co_await std::move(asking);
    if (!self || !yes)
        co_return;
    const SftpOps ops = _ops;
    // Removes the items the question named, even if the selection changed while it was open.
    auto running = _task(QStringLiteral("Deleting"), [ops, items] { return removeItems(ops, items); });
    co_await std::move(running);
}

QCoro::Task<void> SftpPane::edit(RemoteEntry entry) {
    // Does not go through _task: reading changes nothing on the server, so the folder is not
    // listed again, and the status line is used for failures and for a finished save.
    QPointer<SftpPane> self(this);
    // The editor shows at most the read limit; saving a cut file would shorten it on the server.
    if (entry.size() > SftpOps::defaultReadLimit) {
        _setStatus(QStringLiteral("Open failed: ") + entry.name() +
                   QStringLiteral(" is larger than 2 MiB; download it to edit it."));
        co_return;
    }
    SftpOps ops = _ops;
    QByteArray bytes;
    try {
        auto reading = ops.readBytes(entry.path());
        bytes = co_await std::move(reading);
    } catch (const Error& e) {
        if (self)
            _setStatus(QStringLiteral("Open failed: ") + e.message());
        co_return;
    }
    if (!self)
        co_return;
    OverlayHost* overlay = _overlay();
    if (!overlay)
        co_return;
    // A file that is not UTF-8 is shown as far as it decodes, and cannot be saved: its bytes would change.
    const std::optional<TextFile> file = TextFile::decode(bytes);
    const QString readOnly =
        file ? QString()
             : QStringLiteral(
                   "Read-only: this file is not UTF-8 text, and saving it here would change its bytes.");
    const QString path = entry.path();
    // `save` dereferences `file`, so it may run only when the text was decoded. For other files
    // this relies on the editor not saving when it is given a read-only reason.
    SaveText save = [ops, path, file](QString text) { return saveText(ops, path, *file, std::move(text)); };
    // QString::fromUtf8 puts replacement characters where bytes do not decode. That is enough for
    // reading, but the original bytes cannot be won back from it.
    auto editing = editText(*overlay, path, file ? file->text() : QString::fromUtf8(bytes), save, readOnly);
    const bool saved = co_await std::move(editing);
    if (self && saved)
        _setStatus(QStringLiteral("Saving ") + entry.name() + QStringLiteral(" - done"));
}

QCoro::Task<void> SftpPane::duplicate(RemoteEntry entry) {
    const SftpOps ops = _ops;
    const QString from = entry.path();
    const QString folder = RemoteEntry::parentPath(from);
    // "/srv/a.txt" becomes "/srv/a.txt.copy". If that is taken as well, for example on a second
    // try, the usual question comes up.
    const QString copyName = entry.name() + QStringLiteral(".copy");
    const ClashesPtr clashes = _clashes(1);
    auto running = _task(
        QStringLiteral("Duplicating"),
        [ops, from, folder, copyName, clashes] { return copyTo(ops, from, folder, copyName, clashes); },
        nullptr, clashes);
    co_await std::move(running);
}

// Runs without _task as it leaves the folder unchanged; the result stays in the status line until
// something else is written there or another folder opens.
QCoro::Task<void> SftpPane::calculateSize(RemoteEntry entry) {
    QPointer<SftpPane> self(this);
    SftpOps ops = _ops;
    QString usage;
    try {
        auto measuring = ops.diskUsage(entry.path());
        usage = co_await std::move(measuring);
    } catch (const Error& e) {
        if (self)
            _setStatus(QStringLiteral("Size: ") + e.message());
        co_return;
    }
    if (self)
        _setStatus(QStringLiteral("Size: ") + usage);
}

std::vector<MenuItemSpec> SftpPane::backgroundMenu() {
    QPointer<SftpPane> self(this);
    // A command that starts file work runs on by itself; its failure is recorded and told.
    auto act = [self](auto action) {
        // The menu can stay open longer than the pane, so the pane is looked up when the entry is
        // chosen. What the action returns decides the rest at compile time: a coroutine is started
        // as a user task, while an action that returns nothing has simply run.
        return [self, action] {
            if (!self)
                return;
            if constexpr (std::is_void_v<decltype(action(*self))>)
                action(*self);
            else
                startUserTask(action(*self), QStringLiteral("The file command"), self);
        };
    };
    return {
        {.label = QStringLiteral("New folder"),
         .icon = QStringLiteral("folder-plus"),
         .onTap = act([](SftpPane& p) { return p.newFolder(); })},
        {.label = QStringLiteral("New file"),
         .icon = QStringLiteral("file-plus"),
         .onTap = act([](SftpPane& p) { return p.newFile(); })},
        {.label = QStringLiteral("Upload files..."),
         .icon = QStringLiteral("upload"),
         .onTap = act([](SftpPane& p) {
             // The dialog runs inside the action, which returns nothing and starts its own task,
             // so a failure is reported under "Uploading" and not under the general label.
             const QStringList files = p._pickers.files(p.window());
             if (!files.isEmpty())
                 startUserTask(p.uploadFiles(files), QStringLiteral("Uploading"), &p);
         })},
        {.label = QStringLiteral("Upload folder..."),
         .icon = QStringLiteral("folder-upload"),
         .onTap = act([](SftpPane& p) {
             const QString folder = p._pickers.folder(p.window());
             if (!folder.isEmpty())
                 startUserTask(p.uploadFolder(folder), QStringLiteral("Uploading"), &p);
         })},
        MenuItemSpec::separator(),
        {.label = QStringLiteral("Select all"), .icon = QString(), .onTap = act([](SftpPane& p) {
                                                                       p.selectAll();
                                                                   })},
        {.label = QStringLiteral("Refresh"),
         .icon = QStringLiteral("refresh"),
         .onTap = act([](SftpPane& p) { return p.open(p._path); }),
         .shortcut = QStringLiteral("F5")},
    };
}

std::vector<MenuItemSpec> SftpPane::itemMenu() {
    // A copy taken as the menu is built: the entries work on these items even if the selection
    // changes before one is chosen. Without a selection the menu is empty.
    const QList<RemoteEntry> items = selected();
    std::vector<MenuItemSpec> menu;
    if (items.isEmpty())
        return menu;
    QPointer<SftpPane> self(this);
    // A command that starts file work runs on by itself; its failure is recorded and told.
    auto act = [self](auto action) {
        return [self, action] {
            if (!self)
                return;
            if constexpr (std::is_void_v<decltype(action(*self))>)
                action(*self);
            else
                startUserTask(action(*self), QStringLiteral("The file command"), self);
        };
    };
    const bool single = items.size() == 1;
    // Valid because the list is not empty here. It is used just for entries offered when a single
    // item is selected.
    const RemoteEntry first = items.first();
    if (single && first.isDir())
        menu.push_back({.label = QStringLiteral("Open"),
                        .icon = QStringLiteral("folder-open"),
                        .onTap = act([first](SftpPane& p) { return p.open(first.path()); })});
    if (single && !first.isDir())
        menu.push_back({.label = QStringLiteral("Edit"),
                        .icon = QStringLiteral("edit"),
                        .onTap = act([first](SftpPane& p) { return p.edit(first); })});
    menu.push_back({.label = QStringLiteral("Download"),
                    .icon = QStringLiteral("download"),
                    .onTap = act([items](SftpPane& p) {
                        const QString folder = p._pickers.downloadFolder(p.window());
                        if (!folder.isEmpty())
                            startUserTask(p.download(items, folder), QStringLiteral("Downloading"), &p);
                    })});
    menu.push_back(MenuItemSpec::separator());
    // Both ways of extracting handle one archive, so they are not offered for a selection of
    // several.
    if (single && first.isArchive()) {
        menu.push_back({.label = QStringLiteral("Extract here"),
                        .icon = QStringLiteral("unarchive"),
                        .onTap = act([first](SftpPane& p) { return p.extract(first, true); })});
        menu.push_back({.label = QStringLiteral("Extract to \"") + SftpOps::_stripArchiveExt(first.name()) +
                                 QStringLiteral("/\""),
                        .icon = QStringLiteral("unarchive"),
                        .onTap = act([first](SftpPane& p) { return p.extract(first, false); })});
    }
    menu.push_back(
        {.label = QStringLiteral("Compress to .zip"),
         .icon = QStringLiteral("archive"),
         .onTap = act([items](SftpPane& p) { return p.compress(items, QStringLiteral(".zip")); })});
    menu.push_back(
        {.label = QStringLiteral("Compress to .tar.gz"),
         .icon = QStringLiteral("archive"),
         .onTap = act([items](SftpPane& p) { return p.compress(items, QStringLiteral(".tar.gz")); })});
    menu.push_back(MenuItemSpec::separator());
    if (single) {
        menu.push_back({.label = QStringLiteral("Rename"),
                        .icon = QStringLiteral("edit"),
                        .onTap = act([first](SftpPane& p) { return p.rename(first); }),
                        .shortcut = QStringLiteral("F2")});
        menu.push_back({.label = QStringLiteral("Duplicate"),
                        .icon = QStringLiteral("copy"),
                        .onTap = act([first](SftpPane& p) { return p.duplicate(first); })});
        menu.push_back({.label = QStringLiteral("Permissions..."),
                        .icon = QStringLiteral("lock"),
                        .onTap = act([first](SftpPane& p) { return p.chmod(first); })});
    }
    // Needs nothing but the copied items, so it is not wrapped in `act`. Two items give two paths,
    // one on each line.
    menu.push_back({.label = QStringLiteral("Copy path"), .icon = QStringLiteral("link"), .onTap = [items] {
                        QStringList paths;
                        for (const RemoteEntry& item : items)
                            paths << item.path();
                        QApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
                    }});
    if (single && first.isDir())
        menu.push_back({.label = QStringLiteral("Calculate size"),
                        .icon = QStringLiteral("size"),
                        .onTap = act([first](SftpPane& p) { return p.calculateSize(first); })});
    menu.push_back(MenuItemSpec::separator());
    // Does not delete right away: remove() asks first.
    menu.push_back({.label = QStringLiteral("Delete"),
                    .icon = QStringLiteral("trash"),
                    .onTap = act([items](SftpPane& p) { return p.remove(items); }),
                    .shortcut = QStringLiteral("Del"),
                    .danger = true});
    return menu;
}

} // namespace brisklane
