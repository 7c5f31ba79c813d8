/*
 * Lets the user choose the label, type, size and passphrase of a new key pair and hands the choice
 * back as plain values; no key is made here. A table of size rules fills the type list and governs
 * the size box, so a row in the list and a row in the table share one index. Each change of type
 * runs follow_type, which loads that type's range and default into the box. The caller runs the
 * dialog and reads get_params once it was accepted.
 */
#include "ui/vault/keys/generate_key_dialog.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace marivelt {

namespace {

// What the size box may show for one key type, in bits; enabled is false for a type with a single
// size, whose box then can't be edited.
struct SizeRule {
    const char* type;
    bool enabled;
    int minimum;
    int maximum;
    int value;
    int step;
};

// The order here is the order of the type list, and the first row is the type selected at the
// start. From 256, one step of 128 takes ecdsa straight to 384.
constexpr SizeRule SIZE_RULES[] = {
    {"ed25519", false, 256, 256, 256, 1},
    {"rsa", true, 2048, 8192, 4096, 1024},
    {"ecdsa", true, 256, 384, 256, 128},
};

QLabel* key_caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    ThemeFollower::set_style_sheet(label, [] {
        return QStringLiteral("font-size: 12px; font-weight: 700; color: %1;").arg(Colors::TEXT_SECONDARY);
    });
    return label;
}

}  // namespace

GenerateKeyDialog::GenerateKeyDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Generate SSH Key"));
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(420, 360);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    _label = new QLineEdit(this);
    _label->setPlaceholderText(QStringLiteral("e.g. my-server-key"));
    _type = new QComboBox(this);
    for (const SizeRule& rule : SIZE_RULES) _type->addItem(QString::fromLatin1(rule.type));
    _bits = new QSpinBox(this);
    _passphrase = new QLineEdit(this);
    _passphrase->setEchoMode(QLineEdit::Password);
    _passphrase->setPlaceholderText(QStringLiteral("Leave empty for no passphrase"));

    layout->addWidget(key_caption(QStringLiteral("Label"), this));
    layout->addWidget(_label);
    layout->addWidget(key_caption(QStringLiteral("Key Type"), this));
    layout->addWidget(_type);
    layout->addWidget(key_caption(QStringLiteral("Key Size (bits)"), this));
    layout->addWidget(_bits);
    layout->addWidget(key_caption(QStringLiteral("Passphrase (optional)"), this));
    layout->addWidget(_passphrase);
    layout->addStretch(1);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelBtn"));
    // Buttons in a dialog are auto-default, so a focused Cancel would take the Enter key; with
    // this off, Enter stays with Generate.
    cancel->setAutoDefault(false);
    auto* generate = new QPushButton(QStringLiteral("Generate"), this);
    generate->setObjectName(QStringLiteral("generateBtn"));
    generate->setProperty("cssClass", QStringLiteral("primary"));
    generate->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(generate);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &GenerateKeyDialog::reject);
    connect(generate, &QPushButton::clicked, this, &GenerateKeyDialog::accept);
    connect(_type, &QComboBox::currentIndexChanged, this, &GenerateKeyDialog::follow_type);
    // Called by hand once: adding the first item selected it before the signal was connected.
    follow_type();
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    // Takes the larger of each side: a hint of 380 by 410 against 420 by 360 gives 420 by 410.
    resize(size().expandedTo(sizeHint()));
}

void GenerateKeyDialog::follow_type() {
    // The index is -1 when nothing is selected; the first rule then stands in.
    const SizeRule& rule = SIZE_RULES[std::max(0, _type->currentIndex())];
    // The range first, so the value shown is always the type's default.
    _bits->setRange(rule.minimum, rule.maximum);
    // Going from rsa to ecdsa in the other order, 256 would be raised to 2048 by the old range and
    // then cut to 384 by the new one.
    _bits->setValue(rule.value);
    _bits->setSingleStep(rule.step);
    _bits->setEnabled(rule.enabled);
    // A type of one size shows it as a plain figure: no arrows that suggest another.
    _bits->setButtonSymbols(rule.enabled ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
}

GenerateKeyDialog::Params GenerateKeyDialog::get_params() const {
    Params params;
    params.label = _label->text().trimmed();
    params.key_type = _type->currentText();
    params.bits = _bits->value();
    // Neither trimmed nor passed on when empty, so spaces count as part of the passphrase and an
    // empty field means none.
    if (!_passphrase->text().isEmpty()) params.passphrase = _passphrase->text();
    return params;
}

}  // namespace marivelt
