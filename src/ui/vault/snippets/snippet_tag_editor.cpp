/*
 * Edits a list of tags shown as a row of buttons that remove their tag when clicked. The list in
 * _tags is the one state and the buttons are thrown away and rebuilt from it by rebuild_pills. The
 * text field and the combo box both feed add_tag, which refuses empty and repeated tags, while
 * set_tags replaces the list as a whole.
 */
#include "ui/vault/snippets/snippet_tag_editor.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

SnippetTagEditor::SnippetTagEditor(const QStringList& existing_tags, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _pills = new QHBoxLayout();
    _pills->setContentsMargins(0, 0, 0, 0);
    _pills->setSpacing(6);
    // This stretch stays the last item of the row. It holds the pills to the left, and
    // rebuild_pills counts on it being there.
    _pills->addStretch(1);
    column->addLayout(_pills);

    auto* input_row = new QHBoxLayout();
    input_row->setContentsMargins(0, 0, 0, 0);
    input_row->setSpacing(6);
    _input = new QLineEdit(this);
    _input->setPlaceholderText(QStringLiteral("Add tag and press Enter"));
    _input->installEventFilter(this);
    input_row->addWidget(_input, 1);
    // Without existing tags _existing stays null. Its slot is connected in this block alone, so
    // on_existing_chosen can use the pointer unchecked.
    if (!existing_tags.isEmpty()) {
        _existing = new QComboBox(this);
        // 130 px at the usual font, wider when a larger one needs it.
        _existing->setMinimumWidth(130);
        _existing->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        _existing->addItem(QStringLiteral("existing tags…"));
        for (const QString& tag : existing_tags) _existing->addItem(tag);
        connect(_existing, &QComboBox::activated, this, &SnippetTagEditor::on_existing_chosen);
        input_row->addWidget(_existing);
    }
    column->addLayout(input_row);
}

// Takes the list as given: unlike add_tag, it drops neither empty nor repeated tags.
void SnippetTagEditor::set_tags(const QStringList& tags) {
    _tags = tags;
    rebuild_pills();
}

void SnippetTagEditor::add_tag(const QString& tag) {
    // The comparison is case-sensitive. Typed tags arrive in lower case from on_return, but a
    // chosen one keeps its spelling, so "Prod" from the list and a typed "prod" count as two tags.
    if (tag.isEmpty() || _tags.contains(tag)) return;
    _tags.append(tag);
    rebuild_pills();
}

bool SnippetTagEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _input && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            on_return();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SnippetTagEditor::on_return() {
    const QString tag = _input->text().trimmed().toLower();
    // Cleared before the tag is judged, so a blank or repeated entry also leaves an empty field.
    _input->clear();
    add_tag(tag);
}

void SnippetTagEditor::on_existing_chosen(int index) {
    // Entry 0 is the prompt, not a tag. Going back to it lets the same tag be chosen again, and
    // does not come back here because activated reports user choices, not setCurrentIndex.
    if (index > 0) add_tag(_existing->itemText(index));
    _existing->setCurrentIndex(0);
}

void SnippetTagEditor::rebuild_pills() {
    // Stops at one item, the trailing stretch. The layout item does not own its widget, so both
    // are deleted.
    while (_pills->count() > 1) {
        QLayoutItem* item = _pills->takeAt(0);
        delete item->widget();
        delete item;
    }
    const auto style = [] {
        return QStringLiteral(
                   "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 11px; "
                   "font-size: 11px; padding: 0 4px; }"
                   "QPushButton:hover { background: %4; color: white; border-color: %4; }")
            .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER, Colors::DANGER);
    };
    for (int i = 0; i < _tags.size(); ++i) {
        const QString tag = _tags.at(i);
        // A button reads "&" as a shortcut mark; doubled it shows as written.
        QString shown = tag;
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* pill = new QPushButton(QStringLiteral("  %1  ×").arg(shown), this);
        pill->setObjectName(QStringLiteral("tagPill"));
        pill->setFixedHeight(22);
        pill->setCursor(Qt::PointingHandCursor);
        // Inside a dialog a push button is an auto-default one, and Return could then press a pill
        // and remove its tag.
        pill->setAutoDefault(false);
        ThemeFollower::set_style_sheet(pill, style);
        // Removed after the click has finished with this pill.
        connect(pill, &QPushButton::clicked, this, [this, tag] {
            // Removes by value, not position: with a, b, a in the list, a click on either a leaves
            // just b.
            _tags.removeAll(tag);
            QMetaObject::invokeMethod(this, &SnippetTagEditor::rebuild_pills, Qt::QueuedConnection);
        });
        // Inserting at i keeps the list's order and pushes the stretch along: with two tags the
        // pills sit at 0 and 1 and the stretch at 2.
        _pills->insertWidget(i, pill);
    }
}

}  // namespace marivelt
