#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QCheckBox;
class QPushButton;
class QScrollArea;

namespace marivelt {

// Asks which open terminal sessions a broadcast snippet goes to: one checkbox per
// (tab id, label) pair, all ticked at first.
class SnippetTargetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SnippetTargetDialog(const QList<QPair<QString, QString>>& sessions, QWidget* parent = nullptr);

    // The tab ids of the ticked boxes, in session order; read after the dialog ended.
    QStringList selected_tab_ids() const;

    void select_all();
    void deselect_all();

    // Read access for tests.
    const QList<QCheckBox*>& checkboxes() const { return _boxes; }
    QPushButton* send_button() const { return _send; }
    QPushButton* cancel_button() const { return _cancel; }
    QPushButton* select_all_button() const { return _select_all; }
    QPushButton* deselect_all_button() const { return _deselect_all; }
    QScrollArea* scroll_area() const { return _scroll; }

private:
    QList<QCheckBox*> _boxes;
    QStringList _tab_ids;  // parallel to _boxes
    QPushButton* _send = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _select_all = nullptr;
    QPushButton* _deselect_all = nullptr;
    QScrollArea* _scroll = nullptr;
};

}  // namespace marivelt
