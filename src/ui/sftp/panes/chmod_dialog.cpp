/*
 * Shows a file's permission bits as check boxes and as an octal field, and applies the chosen mode
 * over SFTP. Two tables tie each bit to its key and grid place, and the boxes are built, read and
 * set by walking them. An edit on either side rewrites the other, with the `_updating` flag
 * stopping the echo. Apply starts a separate coroutine and closes the dialog at once, so the
 * outcome is reported by toast.
 */
#include "ui/sftp/panes/chmod_dialog.h"

#include "base/constants.h"
#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/sftp_session.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace marivelt {

namespace {

// Keeps the twelve permission bits and drops the file type bits above them: 0100644 becomes 0644.
constexpr quint32 mode_mask = 07777;

// One check box: its key in `_boxes`, its place in the grid, and the mode bit it stands for. Row
// and column count from 0 without the headings, so the layout adds 1 to both.
struct PermissionBit {
    const char* key;
    int row;
    int column;
    quint32 bit;
};

constexpr std::array<PermissionBit, 9> permission_bits{{
    {"ur", 0, 0, 0400},
    {"uw", 0, 1, 0200},
    {"ux", 0, 2, 0100},
    {"gr", 1, 0, 040},
    {"gw", 1, 1, 020},
    {"gx", 1, 2, 010},
    {"or", 2, 0, 04},
    {"ow", 2, 1, 02},
    {"ox", 2, 2, 01},
}};

// The set-user-id, set-group-id and sticky bits, under the grid.
constexpr std::array<PermissionBit, 3> special_bits{{
    {"su", 3, 0, 04000},
    {"sg", 3, 1, 02000},
    {"st", 3, 2, 01000},
}};
// Matched to special_bits by index, so both arrays must keep the same order.
constexpr std::array<const char*, 3> special_labels{"Set user ID", "Set group ID", "Sticky"};

// Runs after the dialog has closed; it needs nothing of the dialog.
QCoro::Task<> change_mode(std::shared_ptr<SFTPSession> session, QString path, quint32 mode,
                          ChmodDialog::Refresh refresh) {
    try {
        QCoro::Task<> changed = session->chmod(path, mode);
        co_await changed;
    } catch (const std::exception& error) {
        // The cast gives null for an error of another type, which then gets the general message.
        const auto* sftp = dynamic_cast<const SftpError*>(&error);
        ToastManager::instance().show_toast(sftp && sftp->is_permission_denied()
                                                ? QStringLiteral("Permission denied")
                                                : "chmod failed: " + QString::fromUtf8(error.what()),
                                            QStringLiteral("error"), 5000);
        // A failed change leaves nothing new to list, so the refresh is skipped.
        co_return;
    }
    ToastManager::instance().show_toast("Permissions changed to " + ChmodDialog::four_digits(mode),
                                        QStringLiteral("success"), 3000);
    // The callback is optional; an empty one must not be called.
    if (refresh) {
        QCoro::Task<> refreshed = refresh();
        co_await refreshed;
    }
}

}  // namespace

// Built on first use and kept for the life of the program, so the returned reference stays valid.
const QStringList& ChmodDialog::special_keys() {
    static const QStringList keys = [] {
        QStringList all;
        for (const PermissionBit& bit : special_bits) all << QString::fromLatin1(bit.key);
        return all;
    }();
    return keys;
}

const QStringList& ChmodDialog::bit_keys() {
    static const QStringList keys = [] {
        QStringList all;
        for (const PermissionBit& bit : permission_bits) all << QString::fromLatin1(bit.key);
        return all;
    }();
    return keys;
}

// Pads with zeros to the width of the octal field: 0 gives "0000", 0644 gives "0644", 04755 gives
// "4755".
QString ChmodDialog::four_digits(quint32 mode) {
    return QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
}

ChmodDialog::ChmodDialog(std::shared_ptr<SFTPSession> session, QString path, quint32 current_mode, QWidget* parent,
                         Refresh refresh)
    : QDialog(parent), _session(std::move(session)), _path(std::move(path)), _refresh(std::move(refresh)) {
    setWindowTitle(QStringLiteral("Permissions"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* path_label = new QLabel(_path, this);
    // Keeps markup characters in a path from being interpreted.
    path_label->setTextFormat(Qt::PlainText);
    path_label->setWordWrap(true);
    ThemeFollower::set_style_sheet(path_label, [] {
        return QStringLiteral("QLabel { font-weight: bold; font-size: 12px; color: %1; }").arg(Colors::TEXT_PRIMARY);
    });
    layout->addWidget(path_label);

    auto* group = new QGroupBox(QStringLiteral("Permissions"), this);
    auto* grid = new QGridLayout(group);
    grid->setSpacing(8);
    const QStringList columns{QStringLiteral("Read"), QStringLiteral("Write"), QStringLiteral("Execute")};
    for (int column = 0; column < columns.size(); ++column) {
        auto* heading = new QLabel(columns[column], group);
        heading->setAlignment(Qt::AlignCenter);
        ThemeFollower::set_style_sheet(heading, [] {
            return QStringLiteral("QLabel { font-size: 11px; color: %1; }").arg(Colors::TEXT_SECONDARY);
        });
        grid->addWidget(heading, 0, column + 1);
    }
    const QStringList rows{QStringLiteral("Owner"), QStringLiteral("Group"), QStringLiteral("Other")};
    for (int row = 0; row < rows.size(); ++row) {
        auto* label = new QLabel(rows[row], group);
        ThemeFollower::set_style_sheet(
            label, [] { return QStringLiteral("QLabel { color: %1; }").arg(Colors::TEXT_PRIMARY); });
        grid->addWidget(label, row + 1, 0);
    }
    for (const PermissionBit& bit : permission_bits) {
        auto* box = new QCheckBox(group);
        grid->addWidget(box, bit.row + 1, bit.column + 1, Qt::AlignCenter);
        // Each table entry needs its box in this map, because boxes_mode() and show_bits() look it
        // up by key and use the pointer unchecked.
        _boxes.insert(QString::fromLatin1(bit.key), box);
        connect(box, &QCheckBox::toggled, this, &ChmodDialog::box_toggled);
    }
    for (std::size_t i = 0; i < special_bits.size(); ++i) {
        auto* box = new QCheckBox(QString::fromLatin1(special_labels[i]), group);
        // Row 3 of the table lands in grid row 4, directly under "Other".
        grid->addWidget(box, special_bits[i].row + 1, special_bits[i].column + 1);
        _boxes.insert(QString::fromLatin1(special_bits[i].key), box);
        connect(box, &QCheckBox::toggled, this, &ChmodDialog::box_toggled);
    }
    layout->addWidget(group);

    auto* octal_row = new QHBoxLayout;
    octal_row->addWidget(new QLabel(QStringLiteral("Octal:"), this));
    _octal = new QLineEdit(this);
    _octal->setFixedWidth(70);
    _octal->setAlignment(Qt::AlignCenter);
    ThemeFollower::set_style_sheet(_octal, [] {
        return QStringLiteral("QLineEdit { font-family: 'JetBrains Mono'; font-size: 13px; color: %1; }")
            .arg(Colors::TEXT_PRIMARY);
    });
    octal_row->addWidget(_octal);
    octal_row->addStretch(1);
    layout->addLayout(octal_row);
    // textEdited, not textChanged: the dialog's own rewrites of the field do not count.
    connect(_octal, &QLineEdit::textEdited, this, &ChmodDialog::octal_edited);

    _buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    connect(_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &ChmodDialog::apply);
    // Enter applies what the user just ticked; Cancel stays a click or Escape away.
    _buttons->button(QDialogButtonBox::Apply)->setDefault(true);
    connect(_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(_buttons);

    // Comes after the boxes and the octal field exist, since it sets them all. The mask removes
    // type bits a caller may pass along with the mode.
    show_bits(current_mode & mode_mask);
    // A starting width only: the layout's minimum holds, so a larger font widens the dialog rather than cut
    // the boxes' names.
    resize(InterfaceFont::pixels(340), height());
}

// Combines the bits of all ticked boxes: owner read and write with group read give 0400 | 0200 |
// 040 = 0640.
quint32 ChmodDialog::boxes_mode() const {
    quint32 mode = 0;
    const auto add = [&](const PermissionBit& bit) {
        if (_boxes.value(QString::fromLatin1(bit.key))->isChecked()) mode |= bit.bit;
    };
    for (const PermissionBit& bit : permission_bits) add(bit);
    for (const PermissionBit& bit : special_bits) add(bit);
    return mode;
}

quint32 ChmodDialog::mode_to_apply() const {
    // Reads the boxes, not the octal field, so unfinished or invalid text there, such as "8",
    // never reaches the server.
    return boxes_mode();
}

void ChmodDialog::show_bits(quint32 bits) {
    // setChecked() emits toggled for each box that changes. Without the flag, box_toggled() would
    // rewrite the field from a half-updated set of boxes.
    _updating = true;
    for (const PermissionBit& bit : permission_bits) {
        _boxes.value(QString::fromLatin1(bit.key))->setChecked((bits & bit.bit) != 0);
    }
    for (const PermissionBit& bit : special_bits) {
        _boxes.value(QString::fromLatin1(bit.key))->setChecked((bits & bit.bit) != 0);
    }
    _octal->setText(four_digits(bits));
    _updating = false;
}

void ChmodDialog::box_toggled() {
    // Reacts to the user's clicks only; during show_bits() the field is written once at the end.
    if (_updating) return;
    _updating = true;
    _octal->setText(four_digits(boxes_mode()));
    _updating = false;
}

// Runs on each keystroke and normalises the field as the user types. In an emptied field "7"
// becomes "0007"; adding 5 makes "00075", whose last four digits give "0075"; another 5 gives
// "0755".
void ChmodDialog::octal_edited(const QString& text) {
    if (_updating) return;
    const QString digits = text.trimmed();
    static const QRegularExpression octal(QStringLiteral("^[0-7]+$"));
    // Empty text or a digit such as 8 leaves the boxes at their last valid mode and the field as
    // typed.
    if (!octal.match(digits).hasMatch()) return;
    // Digits beyond the last four carry nothing the boxes show; dropping them keeps the number small.
    bool ok = false;
    const quint32 value = digits.right(4).toUInt(&ok, 8);
    if (ok) show_bits(value & mode_mask);
}

void ChmodDialog::apply() {
    // The coroutine receives its own copies of session, path, mode and callback, so closing the
    // dialog on the next line does not affect it.
    start_task(change_mode(_session, _path, mode_to_apply(), _refresh));
    accept();
}

}  // namespace marivelt
