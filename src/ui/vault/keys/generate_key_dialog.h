#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace marivelt {

// Asks for the label, type, size and optional passphrase of a key pair to generate.
class GenerateKeyDialog : public QDialog {
    Q_OBJECT

public:
    struct Params {
        QString label;  // trimmed
        QString key_type;
        int bits = 0;
        std::optional<QString> passphrase;  // as typed; none when empty
    };

    explicit GenerateKeyDialog(QWidget* parent = nullptr);

    Params get_params() const;

private:
    void follow_type();

    QLineEdit* _label;
    QComboBox* _type;
    QSpinBox* _bits;
    QLineEdit* _passphrase;
};

}  // namespace marivelt
