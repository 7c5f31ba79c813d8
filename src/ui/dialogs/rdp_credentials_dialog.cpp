/*
 * Collects the user name, domain and password for a remote Windows session and hands them back
 * through getters once the dialog is accepted. The constructor builds the form and, if an unlocked
 * store holds identities with a password, puts a picker above the fields. Choosing an identity
 * fills and locks the user name and password, while the manual entry empties and unlocks them. The
 * Connect button and Return in the password field both lead to the same check, which accepts only
 * when both are filled in. The getters read the line edits directly, so call them while the dialog
 * still exists.
 */
#include "ui/dialogs/rdp_credentials_dialog.h"

#include "base/constants.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "utils/logger.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

namespace {
const Logger rdp_credentials_dialog_log("marivelt.ui.dialogs.rdp_credentials_dialog");

// Builds a caption but places it nowhere: the caller adds it to a layout, and `parent` owns it.
QLabel* credentials_field_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    ThemeFollower::set_style_sheet(label, [] {
        return QStringLiteral("font-size: 12px; font-weight: 600; color: %1;").arg(Colors::TEXT_SECONDARY);
    });
    return label;
}
}  // namespace

RDPCredentialsDialog::RDPCredentialsDialog(const QString& hostname, const QString& username, const QString& domain,
                                           CredentialStore* credential_store, IdentityManager* identities,
                                           QWidget* parent)
    : QDialog(parent), _store(credential_store), _identities(identities) {
    setWindowTitle(QStringLiteral("RDP Credentials"));
    InterfaceFont::fit_dialog(this, QSize(400, 400));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The style is passed as a function, not as a finished string, so the colours are read when it
    // runs and not fixed here.
    ThemeFollower::set_style_sheet(this, [] {
        return QStringLiteral(
                   "QDialog { background: %1; }"
                   "QLineEdit, QComboBox { background: %2; color: %3; border: 1px solid %4;"
                   " border-radius: 4px; padding: 6px 10px; }"
                   "QComboBox::drop-down { border: none; }"
                   "QComboBox QAbstractItemView { background: %2; color: %3;"
                   " selection-background-color: %5; }")
            .arg(Colors::BG_PRIMARY, Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER, Colors::ACCENT);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Connect to ") + hostname, this);
    title->setObjectName(QStringLiteral("title"));
    ThemeFollower::set_style_sheet(title, [] {
        return QStringLiteral("font-size: 16px; font-weight: 700; color: %1;").arg(Colors::TEXT_PRIMARY);
    });
    layout->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("Enter your Windows credentials:"), this);
    ThemeFollower::set_style_sheet(subtitle,
                                   [] { return QStringLiteral("font-size: 12px; color: %1;").arg(quiet_text()); });
    layout->addWidget(subtitle);

    // Leaves _identity_picker null when there is nothing to offer, so each later use in this
    // constructor tests it first.
    build_identity_picker(this);
    if (_identity_picker) {
        layout->addWidget(credentials_field_label(QStringLiteral("Saved identity"), this));
        layout->addWidget(_identity_picker);
    }

    layout->addWidget(credentials_field_label(QStringLiteral("Username"), this));
    _username = new QLineEdit(username, this);
    _username->setObjectName(QStringLiteral("username"));
    _username->setPlaceholderText(QStringLiteral("e.g. Administrator"));
    layout->addWidget(_username);

    layout->addWidget(credentials_field_label(QStringLiteral("Domain (optional)"), this));
    _domain = new QLineEdit(domain, this);
    _domain->setObjectName(QStringLiteral("domain"));
    _domain->setPlaceholderText(QStringLiteral("e.g. CORP"));
    layout->addWidget(_domain);

    layout->addWidget(credentials_field_label(QStringLiteral("Password"), this));
    // Starts empty even when the caller supplies a user name and domain; only the user or a chosen
    // identity fills it.
    _password = new QLineEdit(this);
    _password->setObjectName(QStringLiteral("password"));
    _password->setPlaceholderText(QStringLiteral("Password"));
    _password->setEchoMode(QLineEdit::Password);
    layout->addWidget(_password);

    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("error"));
    _error->setWordWrap(true);
    ThemeFollower::set_style_sheet(
        _error, [] { return QStringLiteral("font-size: 11px; color: %1; padding: 0px;").arg(Colors::DANGER); });
    // Hidden until validate_and_accept has something to report.
    _error->hide();
    layout->addWidget(_error);
    layout->addStretch();

    auto* connect_button = new QPushButton(QStringLiteral("Connect"), this);
    connect_button->setObjectName(QStringLiteral("connectBtn"));
    connect_button->setCursor(Qt::PointingHandCursor);
    ThemeFollower::set_style_sheet(connect_button, [] {
        return QStringLiteral(
                   "QPushButton { background: %1; color: %3; border: none;"
                   " border-radius: 6px; padding: 8px 16px; font-weight: 600; }"
                   "QPushButton:hover { background: %2; }")
            .arg(Colors::ACCENT, Colors::ACCENT_HOVER, readable_on(Colors::ACCENT, QStringLiteral("#ffffff")));
    });
    layout->addWidget(connect_button);

    connect(connect_button, &QPushButton::clicked, this, &RDPCredentialsDialog::validate_and_accept);
    connect(_password, &QLineEdit::returnPressed, this, &RDPCredentialsDialog::validate_and_accept);
    // Connected only now, after the picker is filled and the line edits exist. Adding the first
    // item to an empty combo box makes it current and emits currentIndexChanged; with an earlier
    // connection, on_identity_selected would run on line edits not yet created. It also means that
    // a user name passed by the caller survives until the user changes the picker.
    if (_identity_picker) {
        connect(_identity_picker, &QComboBox::currentIndexChanged, this, &RDPCredentialsDialog::on_identity_selected);
    }

    // Focus goes to the first field the user still has to fill: the password when the user name is
    // already known.
    if (username.isEmpty())
        _username->setFocus();
    else
        _password->setFocus();
}

// Creates the picker only if at least one identity can supply a password. It returns early,
// leaving the picker null, when the store or the manager is missing, when the store is locked,
// when listing fails or when no identity qualifies; the form then works by hand alone.
void RDPCredentialsDialog::build_identity_picker(QWidget* parent) {
    if (!_store || !_identities || !_store->is_unlocked()) return;
    std::vector<Identity> offered;
    try {
        for (Identity& identity : _identities->list_identities()) {
            // The id is tested here because it is dereferenced below as the item's data, and an
            // identity without a stored password would save the user nothing. For example, of
            // three identities where one has no id and one an empty password, a single one is
            // offered.
            if (identity.id && identity.encrypted_password && !identity.encrypted_password->isEmpty())
                offered.push_back(std::move(identity));
        }
    } catch (const std::exception& failure) {
        rdp_credentials_dialog_log.exception(failure, "Could not list identities");
        return;
    }
    if (offered.empty()) return;
    _identity_picker = new QComboBox(parent);
    _identity_picker->setObjectName(QStringLiteral("identityPicker"));
    // Carries no item data, which is how on_identity_selected tells manual entry from a stored
    // identity.
    _identity_picker->addItem(QStringLiteral("— Manual entry —"));
    for (const Identity& identity : offered) {
        // The item holds just the id; the identity and its password are read again when the user
        // picks it, so no password is decrypted for entries that are merely listed.
        _identity_picker->addItem(QStringLiteral("%1 (%2)").arg(identity.label, identity.username),
                                  QVariant::fromValue<qlonglong>(*identity.id));
    }
}

// Fills the form from the chosen entry. The domain is left alone in both directions, since only
// the user name and password are taken from an identity.
void RDPCredentialsDialog::on_identity_selected(int index) {
    const QVariant data = _identity_picker->itemData(index);
    // The item without data is manual entry. Both fields are emptied, so neither the identity's
    // name nor its password stays behind in a form that can now be edited.
    if (!data.isValid()) {
        _username->clear();
        _password->clear();
        _username->setReadOnly(false);
        _password->setReadOnly(false);
        _username->setFocus();
        return;
    }
    const std::int64_t id = data.toLongLong();
    std::optional<Identity> identity;
    try {
        identity = _identities->get_identity(id);
    } catch (const std::exception& failure) {
        rdp_credentials_dialog_log.exception(failure, "Could not read identity %s", QString::number(id));
        return;
    }
    // The identity may be gone since the list was built; the fields then stay as they were.
    if (!identity) return;
    _username->setText(identity->username);
    _username->setReadOnly(true);
    // Decryption has its own try block so that a failure costs only the password: the user name
    // stays filled and locked, and the password field is emptied, unlocked and focused for typing.
    try {
        _password->setText(_identities->get_decrypted_password(id).value_or(QString()));
        _password->setReadOnly(true);
    } catch (const std::exception&) {
        rdp_credentials_dialog_log.warning("Could not decrypt the password of identity %s", QString::number(id));
        _password->clear();
        _password->setReadOnly(false);
        _password->setFocus();
    }
    // A message from an earlier attempt speaks of fields that have just been filled anew.
    _error->hide();
}

// Collects all complaints before showing them, so the user sees them together. With a user name of
// two blanks and no password, the trimmed name is empty, the line reads "Username is required.
// Password is required." and focus goes to the user name, the first field to mend.
void RDPCredentialsDialog::validate_and_accept() {
    const QString user = _username->text().trimmed();
    QStringList messages;
    if (user.isEmpty()) messages << QStringLiteral("Username is required.");
    // Tested untrimmed, as password() returns it: blanks can be part of a password.
    if (_password->text().isEmpty()) messages << QStringLiteral("Password is required.");
    if (!messages.isEmpty()) {
        _error->setText(messages.join(QLatin1Char(' ')));
        _error->show();
        if (user.isEmpty())
            _username->setFocus();
        else
            _password->setFocus();
        return;
    }
    _error->hide();
    accept();
}

// Trims just as validate_and_accept does, so a name that passed the check cannot come back empty.
QString RDPCredentialsDialog::username() const {
    return _username->text().trimmed();
}

QString RDPCredentialsDialog::password() const {
    return _password->text();
}

QString RDPCredentialsDialog::domain() const {
    return _domain->text();
}

}  // namespace marivelt
