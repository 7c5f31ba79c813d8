/*
 * Builds a modal form with one text field per placeholder name and hands the entered texts back as
 * a hash. The constructor stores name and field pairs in _fields in the given order; eventFilter
 * walks that order when Return is pressed, and values reads it out. The caller reads values from
 * the dialog while its fields still exist.
 */
#include "ui/vault/snippets/snippet_variable_dialog.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/snippet_dialog_look.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace marivelt {

SnippetVariableDialog::SnippetVariableDialog(const QStringList& variable_names, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Fill Variables"));
    setModal(true);
    setMinimumWidth(400);
    ThemeFollower::set_style_sheet(this, snippet_dialog_style);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Enter values for script variables:"), this);
    ThemeFollower::set_style_sheet(heading, [] {
        return QStringLiteral("color: %1; font-size: 14px; font-weight: 700; background: transparent;")
            .arg(Colors::TEXT_PRIMARY);
    });
    column->addWidget(heading);

    for (const QString& name : variable_names) {
        column->addWidget(snippet_caption(QStringLiteral("{{%1}}").arg(name), this, true));
        auto* field = new QLineEdit(this);
        field->setPlaceholderText(QStringLiteral("Value for %1").arg(name));
        column->addWidget(field);
        field->installEventFilter(this);
        _fields.emplace_back(name, field);
    }
    column->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* apply = snippet_confirm_button(QStringLiteral("Apply"), this);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(snippet_cancel_button(this));
    buttons->addWidget(apply);
    column->addLayout(buttons);

    // An empty name list makes no fields, and front() on an empty vector would be undefined.
    if (!_fields.empty()) {
        QLineEdit* first = _fields.front().second;
        first->setFocus();
        // The focus set before showing is taken by the default button when the dialog opens.
        QTimer::singleShot(0, first, [first] { first->setFocus(); });
    }
}

bool SnippetVariableDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Leaves out the last field: with three fields, Return in field 0 or 1 moves on, and
            // in field 2 it falls through to the dialog's own handling. Written as i + 1 < size
            // because size() - 1 would wrap around for an empty list.
            for (std::size_t i = 0; i + 1 < _fields.size(); ++i) {
                if (_fields[i].second != watched) continue;
                _fields[i + 1].second->setFocus(Qt::TabFocusReason);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

QHash<QString, QString> SnippetVariableDialog::values() const {
    QHash<QString, QString> values;
    // A name given twice has two fields but one entry; the later field's text replaces the earlier
    // one.
    for (const auto& [name, field] : _fields) values.insert(name, field->text());
    return values;
}

}  // namespace marivelt
