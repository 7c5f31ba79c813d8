#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

namespace marivelt {

// What one copy, move, drop or upload does with a file whose name is already taken in the
// folder it goes to: the user chooses Overwrite, Skip or Rename (to a free name such as
// "a (1).txt"), once per clash or once for the rest of the operation. Skip is the default
// answer; with the asking widget gone every clash is skipped.
class TransferClashes {
public:
    enum class Choice { overwrite, skip, rename };

    explicit TransferClashes(QWidget* parent) : _parent(parent) {}

    // The name to write `name` under in `folder`, whose names are `taken`; none to skip it.
    // The name returned is added to `taken`.
    std::optional<QString> target_name(const QString& name, QSet<QString>& taken, const QString& folder);

    // "a (1).txt", "a (2).txt", ... the first not in `taken`; a leading dot is no extension.
    static QString free_name(const QString& name, const QSet<QString>& taken);

private:
    Choice ask(const QString& name, const QString& folder);

    QPointer<QWidget> _parent;
    std::optional<Choice> _for_all;
};

}  // namespace marivelt
