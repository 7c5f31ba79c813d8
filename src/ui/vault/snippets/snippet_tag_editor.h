#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QHBoxLayout;
class QLineEdit;

namespace marivelt {

// The tags of the snippet editor: removable pills above a field for a new tag and, when
// tags exist already, a choice of them. Tags keep the order they were added in.
class SnippetTagEditor : public QWidget {
    Q_OBJECT

public:
    explicit SnippetTagEditor(const QStringList& existing_tags, QWidget* parent = nullptr);

    void set_tags(const QStringList& tags);
    QStringList tags() const { return _tags; }

    QLineEdit* input() const { return _input; }
    // Absent when no tag existed.
    QComboBox* existing_choice() const { return _existing; }

protected:
    // Return in the tag field adds the tag and goes no further: the dialog's default button stays unpressed.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void add_tag(const QString& tag);
    void on_return();
    void on_existing_chosen(int index);
    void rebuild_pills();

    QStringList _tags;
    QHBoxLayout* _pills = nullptr;
    QLineEdit* _input = nullptr;
    QComboBox* _existing = nullptr;
};

}  // namespace marivelt
