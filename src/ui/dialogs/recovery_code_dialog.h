#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace marivelt {

// Shows a new recovery code once. It cannot be dismissed until the user ticks that the code is saved.
class RecoveryCodeDialog : public QDialog {
    Q_OBJECT

public:
    explicit RecoveryCodeDialog(const QString& recovery_code, QWidget* parent = nullptr);

    void reject() override;

    // How long "Copy to clipboard" reads "Copied" after a click.
    static constexpr int COPIED_SHOWN_MS = 2000;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void copy_code();

    QString _code;
    QLabel* _code_label;
    QPushButton* _copy_button;
    QCheckBox* _confirm_check;
    QPushButton* _ok_button;
};

}  // namespace marivelt
