/*
 * Fills a form from a stored snippet or leaves it blank, then writes the result back through the
 * snippet manager. The constructor reads packages, tags and the snippet, builds the widgets, loads
 * them and takes a snapshot of the form in _shown. A save compares the form with that snapshot,
 * not with the stored record, and puts just the differences onto a freshly read snippet. That
 * order matters: the widgets must exist before load(), and the snapshot must follow it.
 */
#include "ui/vault/snippets/snippet_editor.h"

#include "core/records/snippet_manager.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/snippet_dialog_look.h"
#include "ui/vault/snippets/snippet_color_button.h"
#include "ui/vault/snippets/snippet_tag_editor.h"
#include "ui/vault/vault_slot_guard.h"
#include "ui/widgets/screen_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

SnippetEditor::SnippetEditor(SnippetManager& snippet_manager, std::optional<std::int64_t> snippet_id, QWidget* parent)
    : QDialog(parent), _manager(snippet_manager), _snippet_id(snippet_id) {
    setWindowTitle(snippet_id ? QStringLiteral("Edit Snippet") : QStringLiteral("New Snippet"));
    setModal(true);
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(520, 600);
    ThemeFollower::set_style_sheet(this, snippet_dialog_style);
    std::vector<SnippetPackage> packages;
    QStringList existing_tags;
    // A failed read leaves the form empty; the database errors again on save.
    run_vault_guarded("load the snippet editor", [&] {
        packages = _manager.list_packages();
        existing_tags = _manager.list_all_tags();
        // Stays empty for a new snippet, and also when this read fails.
        if (_snippet_id) _stored = _manager.get_snippet(*_snippet_id);
    });
    build_form(packages, existing_tags);
    // Taller than a 1280 × 720 screen at 150 %: there it scrolls.
    ScreenFit::scroll_when_short(*this);
    load();
    // Taken through form_values() so that both sides of the later comparison are trimmed alike. A
    // stored script "ls" with a trailing line feed reads as "ls" here and again on save, so it
    // does not count as an edit.
    _shown = form_values();
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    // Takes the larger value of each side: a hint of 540 × 580 against 520 × 600 gives 540 × 600.
    resize(size().expandedTo(sizeHint()));
}

void SnippetEditor::build_form(const std::vector<SnippetPackage>& packages, const QStringList& existing_tags) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);

    column->addWidget(snippet_caption(QStringLiteral("Name"), this));
    _name = new QLineEdit(this);
    _name->setPlaceholderText(QStringLiteral("e.g. restart-nginx"));
    column->addWidget(_name);

    column->addWidget(snippet_caption(QStringLiteral("Package"), this));
    _package = new QComboBox(this);
    // Carries no item data, which is how form_values() tells "no package" from a real one. It has
    // to stay at index 0, as load() relies on that.
    _package->addItem(QStringLiteral("— None —"));
    for (const SnippetPackage& package : packages) {
        // The id is stored as qlonglong, the same type load() searches with.
        _package->addItem(package.name, QVariant::fromValue<qlonglong>(package.id.value_or(0)));
    }
    column->addWidget(_package);

    column->addWidget(snippet_caption(QStringLiteral("Script (use {{var}} for variables)"), this));
    _script = new QPlainTextEdit(this);
    _script->setPlaceholderText(QStringLiteral("apt update && apt upgrade -y"));
    _script->setMinimumHeight(80);
    QFont mono(QStringLiteral("JetBrains Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    _script->setFont(mono);
    column->addWidget(_script, 1);

    column->addWidget(snippet_caption(QStringLiteral("Description (optional)"), this));
    _description = new QLineEdit(this);
    _description->setPlaceholderText(QStringLiteral("Brief description of what this does"));
    column->addWidget(_description);

    column->addWidget(snippet_caption(QStringLiteral("Color"), this));
    column->addWidget(build_swatches());

    column->addWidget(snippet_caption(QStringLiteral("Tags"), this));
    _tags = new SnippetTagEditor(existing_tags, this);
    column->addWidget(_tags);

    _sudo = new QCheckBox(QStringLiteral("Run as sudo"), this);
    column->addWidget(_sudo);

    _error = snippet_error_line(this);
    column->addWidget(_error);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* save_button = snippet_confirm_button(QStringLiteral("Save"), this);
    connect(save_button, &QPushButton::clicked, this, &SnippetEditor::save);
    buttons->addWidget(snippet_cancel_button(this));
    buttons->addWidget(save_button);
    column->addLayout(buttons);
}

// The swatches belong to the returned row widget; _swatches holds plain pointers to them in the
// order of SNIPPET_COLORS.
QWidget* SnippetEditor::build_swatches() {
    auto* row_widget = new QWidget(this);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const char* color : SNIPPET_COLORS) {
        auto* swatch = new SnippetColorButton(QString::fromLatin1(color), row_widget);
        // Push buttons in a dialog are auto-default, so Enter in a text field could otherwise
        // click a swatch instead of saving.
        swatch->setAutoDefault(false);
        // The button's own toggle is replaced: a click always selects, never unselects.
        connect(swatch, &QPushButton::clicked, this, [this, swatch] { select_swatch(swatch); });
        _swatches.push_back(swatch);
        row->addWidget(swatch);
    }
    row->addStretch(1);
    return row_widget;
}

void SnippetEditor::select_swatch(SnippetColorButton* chosen) {
    // Sets every swatch, so at most one is checked. Clicking the selected swatch has already
    // unchecked it by the time this runs, and this checks it again.
    for (SnippetColorButton* swatch : _swatches) swatch->setChecked(swatch == chosen);
}

void SnippetEditor::load() {
    if (!_stored) return;
    _name->setText(_stored->name);
    _script->setPlainText(_stored->script);
    _description->setText(_stored->description.value_or(QString()));
    _sudo->setChecked(_stored->run_as_sudo);
    if (_stored->package_id) {
        const int index = _package->findData(QVariant::fromValue<qlonglong>(*_stored->package_id));
        // Index 0 is the "None" entry and -1 means the package is not in the list. Both leave
        // "None" selected, and because the snapshot then holds no package either, saving another
        // field keeps the stored package id.
        if (index > 0) _package->setCurrentIndex(index);
    }
    for (SnippetColorButton* swatch : _swatches) {
        // The texts are compared exactly, so "#7C3AED" does not select the swatch "#7c3aed". No
        // swatch is checked then, and chosen_color() falls back to the stored text.
        swatch->setChecked(_stored->color_label && swatch->color() == *_stored->color_label);
    }
    _tags->set_tags(_stored->tags.value_or(QStringList()));
}

std::optional<QString> SnippetEditor::chosen_color() const {
    for (SnippetColorButton* swatch : _swatches) {
        if (swatch->isChecked()) return swatch->color();
    }
    // A colour this editor does not offer (one from another device or version) stays.
    return _stored ? _stored->color_label : std::nullopt;
}

Snippet SnippetEditor::form_values() const {
    Snippet snippet;
    snippet.name = _name->text().trimmed();
    snippet.script = _script->toPlainText().trimmed();
    const QString description = _description->text().trimmed();
    // An empty description is left unset rather than stored as an empty string, so a blank field
    // compares equal to a blank snapshot.
    if (!description.isEmpty()) snippet.description = description;
    const QVariant package = _package->currentData();
    if (package.isValid()) snippet.package_id = package.toLongLong();
    snippet.run_as_sudo = _sudo->isChecked();
    snippet.color_label = chosen_color();
    snippet.tags = _tags->tags();
    return snippet;
}

bool SnippetEditor::apply_changes(const Snippet& edited, Snippet& current) const {
    bool changed = false;
    // Compares the snapshot with the form and writes to the stored field only when they differ. If
    // the user renamed the snippet while a sync changed its script, the new name is set and the
    // synced script stays. If both changed the same field, the form wins.
    const auto take = [&changed](const auto& shown, const auto& now, auto& stored) {
        if (shown == now) return;
        stored = now;
        changed = true;
    };
    take(_shown.name, edited.name, current.name);
    take(_shown.script, edited.script, current.script);
    take(_shown.description, edited.description, current.description);
    take(_shown.package_id, edited.package_id, current.package_id);
    take(_shown.run_as_sudo, edited.run_as_sudo, current.run_as_sudo);
    take(_shown.color_label, edited.color_label, current.color_label);
    // Tags left as shown are not rewritten at all.
    if (_shown.tags == edited.tags) {
        current.tags.reset();
    } else {
        // The form's list replaces the stored one as a whole; the two are not merged.
        current.tags = edited.tags;
        changed = true;
    }
    return changed;
}

void SnippetEditor::save() {
    const QString name = _name->text().trimmed();
    const QString script = _script->toPlainText().trimmed();
    // The check is on trimmed text, so a name of blanks counts as missing. Nothing has been
    // written yet, and the dialog stays open.
    if (name.isEmpty()) {
        show_snippet_error(_error, QStringLiteral("Name is required."));
        return;
    }
    if (script.isEmpty()) {
        show_snippet_error(_error, QStringLiteral("Script is required."));
        return;
    }
    Snippet snippet = form_values();

    const bool saved = run_vault_guarded("save a snippet", [&] {
        if (!_snippet_id) {
            snippet.sort_order = 0;
            _manager.create_snippet(snippet);
            return;
        }
        // Read again: a sync may have changed, moved or deleted the snippet while the dialog was
        // open (it runs inside this dialog's event loop). Only what the user changed is written
        // over it, so the rest of that change stays.
        std::optional<Snippet> current = _manager.get_snippet(*_snippet_id);
        // Leaves the lambda only, not save(): without a change there is nothing to write.
        if (!current || !apply_changes(snippet, *current)) return;
        _manager.update_snippet(*current);
    });
    // The dialog stays open after a failure, so the typed text is kept for another try.
    if (!saved) {
        show_snippet_error(_error, QStringLiteral("The snippet could not be saved."));
        return;
    }
    accept();
}

}  // namespace marivelt
