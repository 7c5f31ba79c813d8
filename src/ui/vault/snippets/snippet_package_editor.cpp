/*
 * Asks for a package name and writes it through the snippet manager, either as a new package or as
 * the new name of an existing one. The optional id given to the constructor decides which; with an
 * id the stored record is loaded to fill the field. save() then ends in one of three ways: it
 * accepts after a write, stays open with an error line, or rejects when the package no longer
 * exists.
 */
#include "ui/vault/snippets/snippet_package_editor.h"

#include "core/records/snippet_manager.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/snippet_dialog_look.h"
#include "ui/vault/vault_slot_guard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

SnippetPackageEditor::SnippetPackageEditor(SnippetManager& snippet_manager, std::optional<std::int64_t> package_id,
                                           QWidget* parent)
    : QDialog(parent), _manager(snippet_manager), _package_id(package_id) {
    setWindowTitle(package_id ? QStringLiteral("Rename Package") : QStringLiteral("New Package"));
    setModal(true);
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(420, 200);
    ThemeFollower::set_style_sheet(this, snippet_dialog_style);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    column->addWidget(snippet_caption(QStringLiteral("Name"), this));
    _name = new QLineEdit(this);
    _name->setPlaceholderText(QStringLiteral("e.g. Nginx"));
    column->addWidget(_name);
    _error = snippet_error_line(this);
    column->addWidget(_error);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* save_button = snippet_confirm_button(QStringLiteral("Save"), this);
    connect(save_button, &QPushButton::clicked, this, &SnippetPackageEditor::save);
    buttons->addWidget(snippet_cancel_button(this));
    buttons->addWidget(save_button);
    column->addLayout(buttons);

    if (_package_id) {
        // If the load fails or finds nothing, _stored stays empty and save() later treats the
        // package as gone.
        run_vault_guarded("load a snippet package", [this] { _stored = find_package(); });
        if (_stored) _name->setText(_stored->name);
    }
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    // Takes the larger value per direction: a hint of 380 by 230 turns 420 by 200 into 420 by 230.
    resize(size().expandedTo(sizeHint()));
}

// Searches the full list for the id. Call it only with _package_id set, since an empty id would
// equal that of a record without one. The list is a temporary that lives as long as the loop, so
// the match can be moved out.
std::optional<SnippetPackage> SnippetPackageEditor::find_package() const {
    for (SnippetPackage& package : _manager.list_packages()) {
        if (package.id == _package_id) return std::move(package);
    }
    return std::nullopt;
}

void SnippetPackageEditor::save() {
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) {
        show_snippet_error(_error, QStringLiteral("Name is required."));
        return;
    }
    // Leaving the guarded block early is not a failure, so a missing package needs its own flag.
    // It is tested before the result of the guard.
    bool gone = false;
    const bool saved = run_vault_guarded("save a snippet package", [&] {
        if (_package_id) {
            // Looked up again: a sync may have deleted the package while the dialog was open.
            std::optional<SnippetPackage> current = _stored ? find_package() : std::nullopt;
            if (!current) {
                gone = true;
                return;
            }
            SnippetPackage package = *_stored;
            package.name = name;
            _manager.update_package(package);
            // Set after the write has returned, so a failed update leaves saved_id() empty.
            _saved_id = _package_id;
            return;
        }
        SnippetPackage package;
        package.name = name;
        package.vault_id = 1;
        package.sort_order = 0;
        _saved_id = _manager.create_package(package);
    });
    if (gone) {
        reject();
        return;
    }
    if (!saved) {
        // The dialog stays open with the typed name, so the user can try again.
        show_snippet_error(_error, QStringLiteral("The package could not be saved."));
        return;
    }
    accept();
}

}  // namespace marivelt
