#pragma once

#include "core/models/snippet.h"

#include <QDialog>

#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;

namespace marivelt {

class SnippetManager;

// Creates a snippet package or renames one. Accepted after a save; rejected on Cancel and
// when the package to rename is gone.
class SnippetPackageEditor : public QDialog {
    Q_OBJECT

public:
    SnippetPackageEditor(SnippetManager& snippet_manager, std::optional<std::int64_t> package_id = std::nullopt,
                         QWidget* parent = nullptr);

    // The package created or renamed; none until a save succeeded.
    std::optional<std::int64_t> saved_id() const { return _saved_id; }

    QLineEdit* name_field() const { return _name; }
    QLabel* error_line() const { return _error; }

private:
    std::optional<SnippetPackage> find_package() const;
    void save();

    SnippetManager& _manager;
    const std::optional<std::int64_t> _package_id;
    std::optional<SnippetPackage> _stored;
    std::optional<std::int64_t> _saved_id;
    QLineEdit* _name = nullptr;
    QLabel* _error = nullptr;
};

}  // namespace marivelt
