/*
 * Connects the host form to the store. An edit in the form reaches on_field_changed or
 * on_identity_chosen, which note the field in _changed and restart a one-shot timer; its timeout,
 * or flush, runs save, which reads the host afresh and writes the noted fields onto it. Tags skip
 * that path and are stored at once. _host_id says which host is loaded, and an empty one turns the
 * handlers into near no-ops, so it is tested again after each dialog or save that may have closed
 * the host.
 */
#include "ui/vault/hosts/host_editor_content.h"

#include "base/constants.h"
#include "core/records/host_manager.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "core/tunnels/host_tunnels.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/hosts/color_swatch_row.h"
#include "ui/vault/hosts/new_tag_dialog.h"
#include "ui/vault/identities/identity_editor.h"
#include "ui/vault/vault_slot_guard.h"
#include "ui/widgets/tag_widget.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace marivelt {

namespace {

const Logger host_editor_content_log("marivelt.ui.host_editor");

// The identity choice's "+ Create new…" entry carries this instead of an id.
const QString CREATE_MARKER = QStringLiteral("create");

// Turns the data of an identity entry into an id. "— None —" carries no data and the create entry
// carries a string, so both give no id; the others hold a qlonglong.
std::optional<std::int64_t> id_of(const QVariant& data) {
    if (!data.isValid() || data.typeId() == QMetaType::QString) return std::nullopt;
    return data.toLongLong();
}

// A 12 by 12 pixel square for the tag menu; a colour text that QColor cannot parse is drawn in
// grey.
QIcon swatch(const QString& color) {
    QPixmap pixmap(12, 12);
    pixmap.fill(QColor(color).isValid() ? QColor(color) : QColor(QStringLiteral("#6c757d")));
    return QIcon(pixmap);
}

// The loaded host is gone from the database (deleted from the list, or by a sync).
struct HostVanished : std::exception {
    const char* what() const noexcept override { return "the host no longer exists"; }
};

}  // namespace

// The form has to exist before fill_identities and the connections use it. Its own constructor has
// already connected the protocol box, so on a protocol change on_field_changed runs before
// on_protocol_changed.
HostEditorContent::HostEditorContent(HostManager& host_manager, CredentialStore* credential_store,
                                     IdentityManager* identities, Keychain* keychain, QWidget* parent)
    : QWidget(parent),
      _host_manager(host_manager),
      _credential_store(credential_store),
      _identities(identities),
      _keychain(keychain) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFrameShape(QFrame::NoFrame);
    _form = new HostEditorForm(_scroll);
    _scroll->setWidget(_form);
    outer->addWidget(_scroll);

    _save_timer = new QTimer(this);
    _save_timer->setSingleShot(true);
    _save_timer->setInterval(SAVE_DELAY_MS);
    connect(_save_timer, &QTimer::timeout, this, [this] { run_vault_guarded("save a host", [this] { save(); }); });

    run_vault_guarded("fill the identity choice", [this] { fill_identities(); });
    connect(_form, &HostEditorForm::field_changed, this, &HostEditorContent::on_field_changed);
    connect(_form->protocol(), &QComboBox::currentTextChanged, this, &HostEditorContent::on_protocol_changed);
    connect(_form->identity(), &QComboBox::currentIndexChanged, this, &HostEditorContent::on_identity_chosen);
    connect(_form->tags(), &TagSelector::tags_changed, this, [this](const QList<int>& ids) {
        run_vault_guarded("change a host's tags", [&] { on_tags_changed(ids); });
    });
    connect(_form->tags(), &TagSelector::add_clicked, this,
            [this] { run_vault_guarded("add a tag", [this] { show_tag_menu(); }); });
    // No guard is needed here: the flush inside on_connect brings its own.
    connect(_form->connect_button(), &QPushButton::clicked, this, [this] { on_connect(); });
    connect(_form->delete_button(), &QPushButton::clicked, this,
            [this] { run_vault_guarded("delete a host", [this] { on_delete(); }); });
}

QSize HostEditorContent::minimumSizeHint() const {
    const QSize own = QWidget::minimumSizeHint();
    // The scroll area keeps the form at least this wide; room for a shown vertical bar too.
    const int form_width = _form->minimumSizeHint().expandedTo(_form->minimumSize()).width();
    const int needed = form_width + 2 * _scroll->frameWidth() + _scroll->verticalScrollBar()->sizeHint().width();
    return {std::max(own.width(), needed), own.height()};
}

bool HostEditorContent::save_pending() const {
    return _save_timer->isActive();
}

void HostEditorContent::set_save_delay(int ms) {
    _save_timer->setInterval(ms);
}

// The flush comes first because save writes to _host_id, which must still name the previous host,
// and show_loaded then empties _changed. An id that is not found leaves the previous host loaded.
void HostEditorContent::load_host(int host_id) {
    flush();
    run_vault_guarded("load a host", [&] {
        std::optional<Host> host = _host_manager.get_host(host_id);
        if (!host) return;
        _host_id = host->id;
        show_loaded(*host);
    });
}

// Makes the given host the new starting point: no pending save, no changed fields, and a form that
// shows the stored values.
void HostEditorContent::show_loaded(const Host& host) {
    _save_timer->stop();
    _changed.clear();
    _baseline = host;
    // Silence stops the form's field_changed, but this class also listens to the identity and
    // protocol boxes directly. Those two need blockers as well, or filling the form would count as
    // a choice and schedule a save.
    _form->set_silent(true);
    {
        const QSignalBlocker identity(_form->identity());
        const QSignalBlocker protocol(_form->protocol());
        _form->show_host(host);
        // Rebuilding the list puts the choice back on the first entry, so the host's identity is
        // selected after it.
        fill_identities();
        select_identity(host.ssh_identity_id);
        fill_groups(host.group_id);
    }
    _form->set_silent(false);
    set_indicator(QString(), &Colors::TEXT_MUTED);
}

// With the timer idle nothing is waiting, so nothing is written. Stopping it before the save keeps
// the same edit from being saved a second time on timeout.
void HostEditorContent::flush() {
    if (!_save_timer->isActive()) return;
    _save_timer->stop();
    run_vault_guarded("save a host", [this] { save(); });
}

void HostEditorContent::reload() {
    if (!_host_id) return;
    run_vault_guarded("reload a host", [this] {
        std::optional<Host> host = _host_manager.get_host(*_host_id);
        // A vanished host closes the editor even with an edit pending: that edit has nowhere to go.
        if (!host) return close_vanished();
        // Showing the stored host now would empty _changed and lose the edit. The coming save
        // reads the host again anyway, so changes made elsewhere are kept.
        if (save_pending()) return;
        show_loaded(*host);
    });
}

// The id is copied before the reset because the signal carries it. All state is cleared before the
// signal goes out, so a listener that calls flush or reload finds nothing left to do.
void HostEditorContent::close_vanished() {
    _save_timer->stop();
    _changed.clear();
    const int id = static_cast<int>(_host_id.value_or(0));
    _host_id.reset();
    set_indicator(QString(), &Colors::TEXT_MUTED);
    emit host_deleted(id);
}

// Entry 0 is "— None —", without data; the create entry comes last and is offered just while the
// credential store is unlocked. Without a store or an identity manager the list ends after the
// first entry. The rebuild loses the selection, so callers select again afterwards.
void HostEditorContent::fill_identities() {
    QComboBox* choice = _form->identity();
    const QSignalBlocker blocker(choice);
    choice->clear();
    choice->addItem(QStringLiteral("— None —"));
    if (!_credential_store || !_identities) return;
    for (const Identity& identity : _identities->list_identities()) {
        if (!identity.id) continue;
        choice->addItem(QStringLiteral("%1 (%2)").arg(identity.label, identity.username),
                        QVariant::fromValue<qlonglong>(*identity.id));
    }
    if (_credential_store->is_unlocked()) choice->addItem(QStringLiteral("+ Create new…"), CREATE_MARKER);
}

// An id that is not in the list shows as "— None —". That alone marks nothing as changed, so the
// stored id survives until the user picks an entry.
void HostEditorContent::select_identity(std::optional<std::int64_t> identity_id) {
    QComboBox* choice = _form->identity();
    const QSignalBlocker blocker(choice);
    int index = 0;
    if (identity_id) {
        const int found = choice->findData(QVariant::fromValue<qlonglong>(*identity_id));
        if (found >= 0) index = found;
    }
    choice->setCurrentIndex(index);
    // Remembered so that a cancelled "+ Create new…" can return to this entry.
    _identity_index = index;
}

void HostEditorContent::fill_groups(std::optional<std::int64_t> selected) {
    QComboBox* choice = _form->group();
    const QSignalBlocker blocker(choice);
    choice->clear();
    choice->addItem(QStringLiteral("No group"));
    for (const Group& group : _host_manager.list_groups()) {
        if (!group.id) continue;
        choice->addItem(group.name, QVariant::fromValue<qlonglong>(*group.id));
        // Groups without an id were skipped above, so an empty `selected` matches none and the box
        // stays on "No group", entry 0.
        if (group.id == selected) choice->setCurrentIndex(choice->count() - 1);
    }
}

void HostEditorContent::on_field_changed(HostField field) {
    if (field == HostField::COLOR && !_host_id) {
        _form->colors()->set_selected(std::nullopt);  // nothing to colour
        return;
    }
    _changed.insert(field);
    schedule_save();
}

// Starting a running timer restarts it, so a save waits for a pause in the edits: with the 1000 ms
// delay, changes at 0 and 600 ms give one save at 1600 ms.
void HostEditorContent::schedule_save() {
    _save_timer->start();
    set_indicator(QStringLiteral("Saving…"), &Colors::TEXT_MUTED);
}

// Moves the port along with the protocol when the stored port is just the default. An ssh host on
// 22 switched to rdp gets 3389; one on 2222 keeps 2222. Serial returns early, since its default of
// 0 lies outside the range of the port box.
void HostEditorContent::on_protocol_changed(const QString& protocol) {
    _form->show_protocol_section(protocol);
    if (!_host_id || protocol == QLatin1String("serial")) return;
    const QString stored = _baseline.protocol;
    const int stored_port = host_port_field(_baseline, stored).value_or(default_port(stored));
    // A serial host has no port of its own, so leaving serial starts from the default.
    if (stored == QLatin1String("serial") || stored_port == default_port(stored)) {
        // Blocked because the protocol change is already noted as a changed field, and
        // HostEditorForm::apply writes the port together with the protocol.
        const QSignalBlocker blocker(_form->port());
        _form->port()->setValue(default_port(protocol));
    }
}

// Picking the create entry leaves _identity_index alone, so it still names the last real choice
// while the dialog is open.
void HostEditorContent::on_identity_chosen(int index) {
    QComboBox* choice = _form->identity();
    if (choice->itemData(index) == QVariant(CREATE_MARKER)) {
        run_vault_guarded("create an identity", [this] { create_identity(); });
        return;
    }
    _identity_index = index;
    if (!_host_id) return;
    _changed.insert(HostField::IDENTITY);
    schedule_save();
}

// Runs the identity dialog and then selects its result. Every way out without a new identity goes
// through `restore`, so the box does not stay on the create entry.
void HostEditorContent::create_identity() {
    QComboBox* choice = _form->identity();
    auto restore = [this, choice] {
        const QSignalBlocker blocker(choice);
        // The list may have been rebuilt shorter while the dialog was open, so the remembered
        // index is capped at the last entry.
        choice->setCurrentIndex(std::min(_identity_index, choice->count() - 1));
    };
    if (!_credential_store || !_identities || !_keychain) return restore();
    if (!_credential_store->is_unlocked()) {
        QMessageBox::warning(this, QStringLiteral("Vault Locked"),
                             QStringLiteral("The vault is locked. Enter the master password at startup\n"
                                            "to create identities."));
        return restore();
    }
    std::optional<std::int64_t> created;
    IdentityEditor editor(*_identities, *_keychain, this);
    // The slot writes to a local by reference. The editor is declared after `created` and so is
    // destroyed first, which ends the connection while the local still exists.
    connect(&editor, &IdentityEditor::identity_saved, this, [&created](std::int64_t id) { created = id; });
    if (editor.exec() != QDialog::Accepted || !created) return restore();
    fill_identities();
    select_identity(created);
    emit identity_created();
    if (!_host_id) return;
    // select_identity blocks the box's signals, so on_identity_chosen does not run and the change
    // has to be noted by hand.
    _changed.insert(HostField::IDENTITY);
    schedule_save();
}

// Needs a loaded host. The host is read again on each call and just the given fields are laid over
// it. A failing update throws past the last line, so _baseline keeps matching what was last loaded
// or saved.
void HostEditorContent::write_fields(const HostFieldSet& fields) {
    std::optional<Host> host = _host_manager.get_host(*_host_id);
    if (!host) throw HostVanished();
    _form->apply(fields, *host);
    if (fields.count(HostField::IDENTITY)) {
        const QVariant data = _form->identity()->currentData();
        // While "+ Create new…" is showing the choice is not made yet: the stored one stays.
        if (data != QVariant(CREATE_MARKER)) host->ssh_identity_id = id_of(data);
    }
    _host_manager.update_host(*host);
    _baseline = *host;
}

void HostEditorContent::save() {
    if (!_host_id) return;
    try {
        write_fields(_changed);
    } catch (const HostVanished&) {
        return close_vanished();
    } catch (const std::exception& failure) {
        host_editor_content_log.exception(failure, "Auto-save of host %d failed", static_cast<int>(*_host_id));
        return save_field_by_field(error_text(failure));
    }
    host_editor_content_log.debug("Auto-saved host %d", static_cast<int>(*_host_id));
    _changed.clear();
    set_indicator(QStringLiteral("Saved"), &Colors::SUCCESS);
    emit host_saved();
}

void HostEditorContent::save_field_by_field(const QString& reason) {
    // The fields that can be written are; the one that failed is dropped and the form shows the
    // stored state again, so the next edit starts from a row that saves.
    const HostFieldSet changed = std::exchange(_changed, {});
    bool written = false;
    for (const HostField field : changed) {
        try {
            write_fields({field});
            written = true;
        } catch (const HostVanished&) {
            return close_vanished();
        } catch (const std::exception& failure) {
            host_editor_content_log.warning("Host %d: a field could not be saved: %s", static_cast<int>(*_host_id),
                                            failure.what());
        }
    }
    if (std::optional<Host> stored = _host_manager.get_host(*_host_id)) {
        show_loaded(*stored);
    } else {
        return close_vanished();
    }
    // Set after show_loaded, which blanks the indicator. The reason is the one from the failed
    // joint save.
    set_indicator(QStringLiteral("Not saved: %1").arg(reason), &Colors::DANGER);
    if (written) emit host_saved();
}

// Stores the difference between the host's tags and the chosen ones: with 1, 2, 3 stored and 2, 4
// chosen, it removes 1 and 3 and adds 4. The selector is then filled from the store.
void HostEditorContent::on_tags_changed(const QList<int>& tag_ids) {
    if (!_host_id) return;
    std::vector<std::int64_t> current;
    for (const Tag& tag : _host_manager.get_host_tags(*_host_id)) current.push_back(tag.id.value_or(0));
    for (std::int64_t id : current) {
        if (!tag_ids.contains(static_cast<int>(id))) _host_manager.remove_tag_from_host(*_host_id, id);
    }
    for (int id : tag_ids) {
        if (std::find(current.begin(), current.end(), id) == current.end())
            _host_manager.add_tag_to_host(*_host_id, id);
    }
    show_tags_from_store();
    emit host_saved();
}

void HostEditorContent::show_tag_menu() {
    if (!_host_id) return;
    const QList<int> carried = _form->tags()->tag_ids();
    QMenu menu(this);
    int offered = 0;
    for (const Tag& tag : _host_manager.list_tags()) {
        if (!tag.id || carried.contains(static_cast<int>(*tag.id))) continue;
        const std::int64_t tag_id = *tag.id;
        connect(menu.addAction(swatch(tag.color), tag.name), &QAction::triggered, this, [this, tag_id] {
            run_vault_guarded("link a tag", [&] {
                // The menu runs its own event loop, in which the host may have been closed, so the
                // check at the top is repeated.
                if (!_host_id) return;
                _host_manager.add_tag_to_host(*_host_id, tag_id);
                show_tags_from_store();
                emit host_saved();
            });
        });
        ++offered;
    }
    if (offered > 0) menu.addSeparator();
    connect(menu.addAction(QStringLiteral("+ Create new tag…")), &QAction::triggered, this,
            [this] { run_vault_guarded("create a tag", [this] { create_tag(); }); });
    menu.exec(_form->tags()->add_button_anchor());
}

void HostEditorContent::create_tag() {
    NewTagDialog dialog(this);
    // _host_id is tested after the dialog because the host can vanish while it is open.
    if (dialog.exec() != QDialog::Accepted || dialog.name().isEmpty() || !_host_id) return;
    const QString name = dialog.name();
    // Tag names are unique: a name already in use links that tag.
    std::optional<std::int64_t> tag_id;
    for (const Tag& tag : _host_manager.list_tags()) {
        // The comparison is case-sensitive: "Web" does not match an existing "web" and becomes a
        // tag of its own.
        if (tag.name == name) tag_id = tag.id;
    }
    if (!tag_id) {
        Tag tag;
        tag.name = name;
        tag.color = dialog.color();
        tag_id = _host_manager.create_tag(tag);
    }
    _host_manager.add_tag_to_host(*_host_id, *tag_id);
    show_tags_from_store();
    emit host_saved();
}

// Needs a loaded host; callers check _host_id first.
void HostEditorContent::show_tags_from_store() {
    QList<TagEntry> entries;
    for (const Tag& tag : _host_manager.get_host_tags(*_host_id))
        entries.append({static_cast<int>(tag.id.value_or(0)), tag.name, tag.color});
    _form->tags()->set_tags(entries);
}

void HostEditorContent::on_connect() {
    if (!_host_id) return;
    // The address just typed is what the connection must use.
    flush();
    // The flush may find the host deleted and clear _host_id, hence the second check.
    if (_host_id) emit connect_requested(static_cast<int>(*_host_id));
}

void HostEditorContent::on_delete() {
    if (!_host_id) return;
    // A tunnel that cannot be stopped keeps its host: the host is what shows it.
    if (!run_vault_guarded("stop the tunnels of a host", [&] { stop_host_tunnels(_tunnel_engine, _rules, *_host_id); }))
        return;
    // The pending edit and _host_id go before the row does, so no late timeout tries to save a
    // deleted host.
    _save_timer->stop();
    _changed.clear();
    const std::int64_t id = *_host_id;
    _host_id.reset();
    _host_manager.delete_host(id);
    emit host_deleted(static_cast<int>(id));
}

// The lambda keeps the pointer and reads the colour on each call, so `color` must point to
// something that outlives the label, not to a local.
void HostEditorContent::set_indicator(const QString& text, const QString* color) {
    _form->save_indicator()->setText(text);
    ThemeFollower::set_style_sheet(_form->save_indicator(),
                                   [color] { return QStringLiteral("font-size: 11px; color: %1;").arg(*color); });
}

}  // namespace marivelt
