#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;

namespace marivelt {

class SFTPSession;

// Sets the read, write and execute bits of one remote entry, by nine boxes or an octal
// number. The set-user-id, set-group-id and sticky bits the entry had are kept as they
// were: the dialog neither shows nor changes them.
class ChmodDialog : public QDialog {
    Q_OBJECT
public:
    // Runs after a successful change (the remote pane's listing).
    using Refresh = std::function<QCoro::Task<>()>;

    // The box keys in their order: "ur", "uw", "ux", "gr", ... "ox".
    static const QStringList& bit_keys();
    static QString four_digits(quint32 mode);

    ChmodDialog(std::shared_ptr<SFTPSession> session, QString path, quint32 current_mode, QWidget* parent = nullptr,
                Refresh refresh = {});

    QCheckBox* check_box(const QString& key) const { return _boxes.value(key); }
    QLineEdit* octal_field() const { return _octal; }
    QDialogButtonBox* button_box() const { return _buttons; }
    // The mode Apply sends: the ticked boxes with the entry's own special bits.
    quint32 mode_to_apply() const;

    void apply();

private:
    quint32 boxes_mode() const;
    void show_bits(quint32 bits);
    void box_toggled();
    void octal_edited(const QString& text);

    std::shared_ptr<SFTPSession> _session;
    QString _path;
    quint32 _special_bits;
    Refresh _refresh;
    QHash<QString, QCheckBox*> _boxes;
    QLineEdit* _octal;
    QDialogButtonBox* _buttons;
    bool _updating = false;
};

}  // namespace marivelt
