#pragma once

#include <QDialog>
#include <QString>

class QPushButton;

namespace marivelt {

// Asks whether to trust a server host key that is new or has changed. Accepted
// trusts it. For a new key accepting is the default; for a changed key rejecting is,
// so Enter never trusts a changed key.
class HostKeyDialog : public QDialog {
    Q_OBJECT
public:
    HostKeyDialog(const QString& hostname, int port, const QString& key_type, const QString& fingerprint,
                  bool is_mismatch = false, QWidget* parent = nullptr);

    QPushButton* reject_button() const { return _reject_button; }
    // "Accept & Connect" for a new key, "Connect Anyway" for a changed one.
    QPushButton* accept_button() const { return _accept_button; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* _reject_button = nullptr;
    QPushButton* _accept_button = nullptr;
};

}  // namespace marivelt
