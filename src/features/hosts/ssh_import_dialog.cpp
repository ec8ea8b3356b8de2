/*
 * Shows the import card and drives it with two coroutines: _load() reads the configuration into
 * _plan, and importSelected() hands the ticked hosts to the store. _showPlan() builds one row per
 * candidate, so _checks, _names and _selected share the index of _plan.candidates. Ticks change
 * through _setSelected(), which stores the new selection, updates the boxes and lets _refresh()
 * derive the names, the visible passphrase fields and the Import button from it. The card can be
 * destroyed while a coroutine is suspended, so both test a QPointer to it before they touch
 * members again.
 */
#include "hosts/ssh_import_dialog.h"

#include "error.h"
#include "shell/dialogs.h"
#include "shell/form.h"
#include "shell/user_task.h"
#include "storage/app_store.h"
#include "theme/spinner.h"
#include "theme/theme.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brisklane {

namespace {

constexpr int contentWidth = 520;

// Plain text is forced because the lines carry aliases, paths and messages from outside; with the
// default format QLabel would render anything that looks like markup.
QLabel* detailLine(const QString& text, QWidget* parent, const char* tone = "muted") {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::font(12));
    label->setProperty("tone", QString::fromLatin1(tone));
    return label;
}

// A path under the home directory as "~/...", as the user wrote it.
QString shortPath(const QString& path, const QString& home) {
    // The slash belongs to the test: with the home "/home/ann", "/home/ann/.ssh/key" becomes
    // "~/.ssh/key", while "/home/anna/key" stays as it is. An empty home shortens nothing.
    if (!home.isEmpty() && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

// Leaves out the default SSH port: port 22 gives "ann@web", port 2222 gives "ann@web:2222".
QString address(const Host& host) {
    QString text = host.username + QLatin1Char('@') + host.host;
    if (host.port != 22)
        text += QLatin1Char(':') + QString::number(host.port);
    return text;
}

} // namespace

SshImportDialog::SshImportDialog(AppStore& store, SshConfigSource source, QWidget* parent)
    : OverlayCard(parent)
    , _store(store)
    , _source(std::move(source)) {
    const QString title = QStringLiteral("Import from ~/.ssh/config");
    setAccessibleName(title);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    outer->addWidget(form::title(title, this));
    auto* intro =
        form::hint(QStringLiteral("Hosts of your OpenSSH configuration, as ssh itself resolves them. "
                                  "Tick the ones to add."),
                   this);
    intro->setWordWrap(true);
    outer->addWidget(intro);

    _loading = new QWidget(this);
    auto* loadingRow = new QHBoxLayout(_loading);
    loadingRow->setContentsMargins(0, 8, 0, 8);
    loadingRow->setSpacing(10);
    _spinner = new Spinner(18, _loading);
    loadingRow->addWidget(_spinner);
    loadingRow->addWidget(form::hint(QStringLiteral("Reading your SSH configuration…"), _loading, 13));
    loadingRow->addStretch(1);
    outer->addWidget(_loading);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because QScrollArea::setWidget() below takes ownership of it.
    _body = new QWidget();
    _body->setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _rows = new QVBoxLayout();
    _rows->setSpacing(10);
    column->addLayout(_rows);
    _phraseBox = new QWidget(_body);
    _phraseRows = new QVBoxLayout(_phraseBox);
    _phraseRows->setContentsMargins(0, 4, 0, 0);
    _phraseRows->setSpacing(10);
    // Stays hidden until _refresh() finds a ticked host whose key is encrypted.
    _phraseBox->hide();
    column->addWidget(_phraseBox);
    column->addStretch(1);
    scroll->setWidget(_body);
    scroll->setMinimumWidth(contentWidth + 8);
    outer->addWidget(scroll, 1);

    _error = detailLine(QString(), this, "error");
    _error->setObjectName(QStringLiteral("ImportError"));
    _error->hide();
    outer->addWidget(_error);

    const form::CancelSave buttons = form::addCancelSaveRow(outer, this);
    _import = buttons.save;
    _import->setText(QStringLiteral("Import"));
    _import->setObjectName(QStringLiteral("ImportButton"));
    // Nothing is ticked before the plan arrives; _refresh() enables the button once a host is.
    _import->setEnabled(false);
    connect(buttons.cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(_import, &QPushButton::clicked, this,
            [this] { startUserTask(importSelected(), QStringLiteral("Importing the hosts"), this); });
    setInitialFocus(buttons.cancel);
    // The 48 covers the left and right margins of the outer layout, 24 each, so the scroll area
    // keeps its minimum width: 520 + 8 + 48 = 576.
    setPreferredSize(QSize(contentWidth + 8 + 48, 560));
    // Must come last: a QCoro task runs at once up to its first suspension, so _load() may already
    // use the widgets created above.
    startUserTask(_load(), QStringLiteral("Reading ~/.ssh/config"), this);
}

// Returns null for an index out of range, which includes every index until _showPlan() has filled
// the list.
QCheckBox* SshImportDialog::checkBox(int index) const {
    return index >= 0 && index < int(_checks.size()) ? _checks[std::size_t(index)] : nullptr;
}

// Looks at the field's parent, since that is the widget _refresh() shows and hides. isHidden()
// tells whether it was hidden itself, whereas isVisible() would also be false while the card is
// not on screen.
QLineEdit* SshImportDialog::passphraseField(const QString& keyPath) const {
    QLineEdit* field = _phrases.value(keyPath);
    return field && !field->parentWidget()->isHidden() ? field : nullptr;
}

QString SshImportDialog::errorText() const {
    return _error->isHidden() ? QString() : _error->text();
}

// Ends in the loaded state even when reading fails: the plan then stays empty, the error is shown
// and loaded() is still emitted.
QCoro::Task<void> SshImportDialog::_load() {
    QPointer<SshImportDialog> self(this);
    std::optional<QString> failure;
    SshImportPlan plan;
    try {
        auto reading = SshConfigImport::read(_source, _store.hosts);
        plan = co_await std::move(reading);
    } catch (const Error& error) {
        // Only kept here and shown further down, because the card may be gone by the time the
        // error arrives.
        failure = error.message();
    }
    if (!self)
        co_return;
    _loaded = true;
    _loading->hide();
    _plan = std::move(plan);
    // Has to precede _showPlan(), which checks whether an error is visible before it says that no
    // hosts were found.
    if (failure)
        _showError(*failure);
    _showPlan();
    Q_EMIT loaded();
}

void SshImportDialog::_showPlan() {
    // A configuration that could not be read must not be reported as one without hosts, so the
    // text stays empty when an error is shown. The rest of the method then runs over empty lists
    // and leaves Import disabled.
    if (_plan.candidates.empty()) {
        _rows->addWidget(detailLine(
            _error->isHidden() ? QStringLiteral("No hosts found in your SSH configuration.") : QString(),
            _body));
    }
    // Hosts that are saved already start unticked; everything else ticked.
    std::vector<bool> selected;
    for (std::size_t i = 0; i < _plan.candidates.size(); ++i) {
        const SshImportCandidate& candidate = _plan.candidates[i];
        selected.push_back(candidate.savedAs.isEmpty());

        auto* row = new QFrame(_body);
        row->setObjectName(QStringLiteral("ImportRow_") + QString::number(i));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto* check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("ImportCheck_") + QString::number(i));
        check->setAccessibleName(QStringLiteral("Import ") + candidate.alias);
        layout->addWidget(check, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* name = new QLabel(row);
        name->setTextFormat(Qt::PlainText);
        name->setFont(Theme::font(13.5, QFont::DemiBold));
        texts->addWidget(name);
        // The label has no text yet; _refresh() sets it, because the name depends on the
        // selection.
        _names.push_back(name);
        texts->addWidget(detailLine(address(candidate.host), row));
        if (candidate.forJump)
            texts->addWidget(detailLine(QStringLiteral("Jump host from ProxyJump ") + candidate.alias, row));
        if (!candidate.keyPath.isEmpty())
            texts->addWidget(
                detailLine(QStringLiteral("Key: ") + shortPath(candidate.keyPath, _source.home) +
                               (candidate.keyEncrypted ? QStringLiteral(" (passphrase needed)") : QString()),
                           row));
        else
            texts->addWidget(
                detailLine(QStringLiteral("No key file: add a password in the host editor"), row));
        // The jump host is either another candidate, given as an index into the plan, or a saved
        // host, given by its id. The line is left out when there is neither or the store does not
        // find the id.
        QString through;
        if (candidate.jump)
            through = _plan.candidates[std::size_t(*candidate.jump)].host.name;
        else if (candidate.host.jumpHostId)
            if (const Host* saved = _store.hostById(*candidate.host.jumpHostId))
                through = saved->name;
        if (!through.isEmpty()) {
            QLabel* jump = detailLine(QStringLiteral("Through: ") + through, row);
            jump->setObjectName(QStringLiteral("ImportJump_") + QString::number(i));
            texts->addWidget(jump);
        }
        texts->addWidget(
            detailLine(candidate.host.hostKeyFingerprint
                           ? QStringLiteral("Host key: pinned from known_hosts")
                           : QStringLiteral("Host key: not in known_hosts, pinned at first connection"),
                       row));
        if (!candidate.savedAs.isEmpty())
            texts->addWidget(
                detailLine(QStringLiteral("Already saved as ") + candidate.savedAs, row, "primary"));
        if (!candidate.note.isEmpty())
            texts->addWidget(detailLine(candidate.note, row, "error"));
        layout->addLayout(texts, 1);
        _rows->addWidget(row);
        _checks.push_back(check);
        const int index = int(i);
        connect(check, &QCheckBox::toggled, this, [this, index](bool on) {
            if (on == _selected[std::size_t(index)])
                return;
            std::vector<bool> next = _selected;
            // For a tick this adds the host before its jump hosts are collected. For an untick the
            // entry is already true, so withoutDependents() gets the selection from before the
            // click and the index to take out. If A connects through B, ticking A also ticks B,
            // and unticking B also unticks A.
            next[std::size_t(index)] = true;
            _setSelected(on ? SshConfigImport::withJumpHosts(_plan, next)
                            : SshConfigImport::withoutDependents(_plan, next, index));
        });

        // Keyed by path, so two hosts that use the same encrypted key share one field.
        if (candidate.keyEncrypted && !_phrases.contains(candidate.keyPath)) {
            auto* field =
                form::lineEdit(QStringLiteral("PassphraseField"),
                               QStringLiteral("Passphrase of ") + shortPath(candidate.keyPath, _source.home),
                               QString(), _phraseBox);
            field->setEchoMode(QLineEdit::Password);
            field->setProperty("keyPath", candidate.keyPath);
            // Enter bypasses the button, so importSelected() repeats the button's enabled check
            // itself.
            connect(field, &QLineEdit::returnPressed, this,
                    [this] { startUserTask(importSelected(), QStringLiteral("Importing the hosts"), this); });
            _phraseRows->addWidget(
                form::labelled(QStringLiteral("Passphrase of ") + shortPath(candidate.keyPath, _source.home),
                               field, _phraseBox));
            _phrases.insert(candidate.keyPath, field);
        }
    }
    for (const QString& problem : _plan.problems)
        _rows->addWidget(detailLine(QStringLiteral("Not imported: ") + problem, _body, "error"));
    // The starting ticks follow the same rule as a user's tick, so a ticked host starts together
    // with the hosts it connects through. Until this call _selected is empty, and the toggled
    // handlers index into it.
    _setSelected(SshConfigImport::withJumpHosts(_plan, selected));
}

// Expects one entry per check box. Signals are blocked so that setting a box does not run its
// toggled handler, which is meant for the user's clicks.
void SshImportDialog::_setSelected(std::vector<bool> selected) {
    _selected = std::move(selected);
    for (std::size_t i = 0; i < _checks.size(); ++i) {
        const QSignalBlocker blocker(_checks[i]);
        _checks[i]->setChecked(_selected[i]);
    }
    _refresh();
}

// Recomputes everything that follows from _selected. The names are worked out for the selection as
// a whole, so each row is updated and not just the one clicked; an unticked row shows the
// candidate's own name.
void SshImportDialog::_refresh() {
    const QStringList names = SshConfigImport::names(_plan, _selected, _store);
    bool any = false;
    QSet<QString> neededKeys;
    for (std::size_t i = 0; i < _plan.candidates.size(); ++i) {
        const SshImportCandidate& candidate = _plan.candidates[i];
        _names[i]->setText(_selected[i] ? names[qsizetype(i)] : candidate.host.name);
        any = any || _selected[i];
        if (_selected[i] && candidate.keyEncrypted)
            neededKeys.insert(candidate.keyPath);
    }
    // Hiding a field does not clear it, so a typed passphrase is still there when the host is
    // ticked again.
    for (auto it = _phrases.cbegin(); it != _phrases.cend(); ++it)
        it.value()->parentWidget()->setVisible(neededKeys.contains(it.key()));
    _phraseBox->setVisible(!neededKeys.isEmpty());
    _import->setEnabled(any && !_busy);
}

void SshImportDialog::_showError(const QString& text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

// Reached from the button and from Enter in a passphrase field. It does nothing before the plan is
// loaded, during a running import or while no host is ticked.
QCoro::Task<void> SshImportDialog::importSelected() {
    if (!_loaded || _busy || !_import->isEnabled())
        co_return;
    QMap<QString, QString> passphrases;
    // Text left in a hidden field belongs to a key that no ticked host needs, so it is not passed
    // on.
    for (auto it = _phrases.cbegin(); it != _phrases.cend(); ++it)
        if (!it.value()->parentWidget()->isHidden())
            passphrases.insert(it.key(), it.value()->text());
    // The flag is needed besides disabling the button: a tick changed during the import calls
    // _refresh(), which would otherwise enable Import again.
    _busy = true;
    _import->setEnabled(false);
    _showError(QString());
    QPointer<SshImportDialog> self(this);
    std::optional<QString> failure;
    int added = 0;
    try {
        auto adding = SshConfigImport::add(_store, _plan, _selected, passphrases);
        added = co_await std::move(adding);
    } catch (const Error& error) {
        failure = error.message();
    }
    if (!self)
        co_return;
    _busy = false;
    if (failure) {
        _showError(*failure);
        // Enables Import again, which works only because _busy was cleared first. The ticks and
        // the typed passphrases are kept for another try.
        _refresh();
        co_return;
    }
    // The card's result is a string; importSshConfig() turns this count into its notice.
    finish(QString::number(added));
}

// Awaits the card's result, which is empty after Cancel; then no notice appears. The overlay may
// be destroyed while the card is open, so it is held through a QPointer and tested before use.
QCoro::Task<void> importSshConfig(OverlayHost& overlay, AppStore& store) {
    QPointer<OverlayHost> notices(&overlay);
    auto opening = openCard(overlay, new SshImportDialog(store, SshConfigSource::currentUser()));
    const std::optional<QString> added = co_await std::move(opening);
    if (!added || !notices)
        co_return;
    notices->showNotice(*added == QLatin1String("1")
                            ? QStringLiteral("Imported 1 host")
                            : QStringLiteral("Imported ") + *added + QStringLiteral(" hosts"));
}

} // namespace brisklane
