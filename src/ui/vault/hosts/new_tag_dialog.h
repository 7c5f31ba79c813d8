#pragma once

#include <QDialog>

class QLineEdit;

namespace marivelt {

class ColorSwatchRow;

// Asks for a new tag's name and colour; the caller stores it.
class NewTagDialog : public QDialog {
    Q_OBJECT

public:
    explicit NewTagDialog(QWidget* parent = nullptr);

    // The name trimmed of surrounding blanks.
    QString name() const;
    QString color() const;
    QLineEdit* name_field() const { return _name; }
    ColorSwatchRow* color_row() const { return _colors; }

private:
    QLineEdit* _name;
    ColorSwatchRow* _colors;
};

}  // namespace marivelt
