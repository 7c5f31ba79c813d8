#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;

namespace marivelt {

// Shows the final command of a snippet run and asks whether to run it. Control, bidirectional
// and zero-width characters are shown as visible marks, with a warning line when there are any;
// what runs is still the command as given.
class SnippetConfirmDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* DEFAULT_TARGET = "active terminal";

    SnippetConfirmDialog(const QString& snippet_name, const QString& script,
                         const QString& target_info = QString::fromLatin1(DEFAULT_TARGET), QWidget* parent = nullptr);

    QString shown_command() const;
    // The warning line; none when the command holds nothing hidden.
    QLabel* hidden_characters_warning() const { return _warning; }

private:
    QPlainTextEdit* _command = nullptr;
    QLabel* _warning = nullptr;
};

}  // namespace marivelt
