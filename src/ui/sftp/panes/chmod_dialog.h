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

// Sets the mode of one remote entry, by boxes or an octal number of four digits: nine boxes
// for read, write and execute, three for set-user-id, set-group-id and sticky, all starting
// as the entry has them. What Apply sends is exactly what the boxes show.
class ChmodDialog : public QDialog {
    Q_OBJECT
public:
    // Runs after a successful change (the remote pane's listing).
    using Refresh = std::function<QCoro::Task<>()>;

    // The box keys in their order: "ur", "uw", "ux", "gr", ... "ox".
    static const QStringList& bit_keys();
    // The keys of the special bits' boxes: "su", "sg", "st".
    static const QStringList& special_keys();
    static QString four_digits(quint32 mode);

    ChmodDialog(std::shared_ptr<SFTPSession> session, QString path, quint32 current_mode, QWidget* parent = nullptr,
                Refresh refresh = {});

    QCheckBox* check_box(const QString& key) const { return _boxes.value(key); }
    QLineEdit* octal_field() const { return _octal; }
    QDialogButtonBox* button_box() const { return _buttons; }
    // The mode Apply sends: the ticked boxes.
    quint32 mode_to_apply() const;

    void apply();

private:
    quint32 boxes_mode() const;
    void show_bits(quint32 bits);
    void box_toggled();
    void octal_edited(const QString& text);

    std::shared_ptr<SFTPSession> _session;
    QString _path;
    Refresh _refresh;
    QHash<QString, QCheckBox*> _boxes;
    QLineEdit* _octal;
    QDialogButtonBox* _buttons;
    bool _updating = false;
};

}  // namespace marivelt
