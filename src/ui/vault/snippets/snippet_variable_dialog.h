#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

class QLineEdit;

namespace marivelt {

// Asks for a value for each `{{name}}` placeholder of a script, in the order given.
class SnippetVariableDialog : public QDialog {
    Q_OBJECT

public:
    explicit SnippetVariableDialog(const QStringList& variable_names, QWidget* parent = nullptr);

    // Every given name with its field's text exactly as entered, possibly empty.
    QHash<QString, QString> values() const;

protected:
    // Return moves to the next field, and applies only from the last one.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::pair<QString, QLineEdit*>> _fields;
};

}  // namespace marivelt
