#pragma once

#include "core/models/snippet.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace marivelt {

class SnippetColorButton;
class SnippetManager;
class SnippetTagEditor;

// Creates a snippet or edits a stored one: name, package, script, description, colour,
// tags and the sudo flag. Accepted after a save.
class SnippetEditor : public QDialog {
    Q_OBJECT

public:
    SnippetEditor(SnippetManager& snippet_manager, std::optional<std::int64_t> snippet_id = std::nullopt,
                  QWidget* parent = nullptr);

    QLineEdit* name_field() const { return _name; }
    QComboBox* package_choice() const { return _package; }
    QPlainTextEdit* script_field() const { return _script; }
    QLineEdit* description_field() const { return _description; }
    const std::vector<SnippetColorButton*>& swatches() const { return _swatches; }
    SnippetTagEditor* tag_editor() const { return _tags; }
    QCheckBox* sudo_check() const { return _sudo; }
    QLabel* error_line() const { return _error; }

    // The colour a save writes: the chosen swatch's, else the stored one as it was.
    std::optional<QString> chosen_color() const;

private:
    void build_form(const std::vector<SnippetPackage>& packages, const QStringList& existing_tags);
    QWidget* build_swatches();
    void load();
    void select_swatch(SnippetColorButton* chosen);
    // The snippet as the form stands now.
    Snippet form_values() const;
    // The loaded fields that differ from `shown`, written onto `current`; false when none does.
    bool apply_changes(const Snippet& edited, Snippet& current) const;
    void save();

    SnippetManager& _manager;
    const std::optional<std::int64_t> _snippet_id;
    std::optional<Snippet> _stored;
    // The form as loaded: a save writes only the fields that differ from it.
    Snippet _shown;

    QLineEdit* _name = nullptr;
    QComboBox* _package = nullptr;
    QPlainTextEdit* _script = nullptr;
    QLineEdit* _description = nullptr;
    std::vector<SnippetColorButton*> _swatches;
    SnippetTagEditor* _tags = nullptr;
    QCheckBox* _sudo = nullptr;
    QLabel* _error = nullptr;
};

}  // namespace marivelt
