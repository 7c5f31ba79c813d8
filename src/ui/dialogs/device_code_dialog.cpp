/*
 * Signs in to OneDrive with a device code: shows the code and address, then waits while the
 * provider completes the flow. The first show starts one coroutine, run_flow, which asks for the
 * code, displays it, awaits the result and closes the dialog on success. The coroutine can outlive
 * the dialog, so it checks after each wait that the dialog still exists and was not cancelled.
 * `_waiting` is true only while a sign-in is pending and decides whether closing has to cancel it.
 */
#include "ui/dialogs/device_code_dialog.h"

#include "base/constants.h"
#include "core/sync/providers/onedrive_provider.h"
#include "ui/themes/theme_follower.h"
#include "utils/async_task.h"
#include "utils/errors.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace marivelt {

namespace {

QString label_style(int size, const QString& color) {
    return QStringLiteral("font-size: %1px; color: %2; background: transparent;").arg(size).arg(color);
}

}  // namespace

// Only builds the widgets; nothing is requested from the provider until the dialog is shown.
DeviceCodeDialog::DeviceCodeDialog(std::shared_ptr<OneDriveProvider> provider, UrlOpener open_url, QWidget* parent)
    : QDialog(parent), _provider(std::move(provider)), _open_url(std::move(open_url)) {
    setWindowTitle(QStringLiteral("OneDrive Login"));
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(440, 300);
    setModal(true);
    setObjectName(QStringLiteral("deviceCodeDialog"));
    // The colours are read inside the callable, so each run of it builds the sheet from the values
    // current at that moment.
    ThemeFollower::set_style_sheet(
        this, [] { return QStringLiteral("#deviceCodeDialog { background: %1; }").arg(Colors::BG_PRIMARY); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    _status = new QLabel(QStringLiteral("Connecting to Microsoft..."), this);
    _status->setWordWrap(true);
    ThemeFollower::set_style_sheet(_status, [] { return label_style(13, Colors::TEXT_SECONDARY); });
    layout->addWidget(_status);

    _code = new QLabel(this);
    _code->setAlignment(Qt::AlignCenter);
    _code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ThemeFollower::set_style_sheet(_code, [] {
        return QStringLiteral(
                   "font-size: 28px; font-weight: 700; letter-spacing: 4px; color: %1; "
                   "background: %2; border: 1px solid %3; border-radius: 6px; padding: 12px;")
            .arg(Colors::ACCENT, Colors::BG_SURFACE, Colors::BORDER);
    });
    layout->addWidget(_code);

    _address = new QLabel(this);
    _address->setAlignment(Qt::AlignCenter);
    _address->setWordWrap(true);
    ThemeFollower::set_style_sheet(_address, [] { return label_style(12, Colors::TEXT_MUTED); });
    layout->addWidget(_address);

    _open_browser = new QPushButton(QStringLiteral("Open Browser"), this);
    _open_browser->setProperty("cssClass", QStringLiteral("primary"));
    _open_browser->setCursor(Qt::PointingHandCursor);
    // Stays disabled until show_code has an address to open.
    _open_browser->setEnabled(false);
    // Push buttons in a QDialog are auto-default, which would let Enter open the browser.
    _open_browser->setAutoDefault(false);
    connect(_open_browser, &QPushButton::clicked, this, &DeviceCodeDialog::open_verification_page);
    layout->addWidget(_open_browser);

    _waiting_text = new QLabel(this);
    _waiting_text->setAlignment(Qt::AlignCenter);
    ThemeFollower::set_style_sheet(_waiting_text, [] { return label_style(12, Colors::TEXT_MUTED); });
    layout->addWidget(_waiting_text);

    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->setStyleSheet(QStringLiteral("background: transparent;"));
    // Cancel goes through the overridden reject, as Escape and closing the window do, so each of
    // them also stops a pending flow.
    connect(buttons, &QDialogButtonBox::rejected, this, &DeviceCodeDialog::reject);
    layout->addWidget(buttons);
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    resize(size().expandedTo(sizeHint()));
}

DeviceCodeDialog::~DeviceCodeDialog() {
    // A flow still polling gives up at its next step; its task holds the provider till then.
    if (_waiting) _provider->cancel_device_flow();
}

void DeviceCodeDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can get more than one show event, for example after being hidden; a second flow
    // must not start.
    if (_started) return;
    _started = true;
    // From the event loop, once the dialog is on screen.
    QTimer::singleShot(0, this, [this] { start_task(run_flow()); });
}

QCoro::Task<> DeviceCodeDialog::run_flow() {
    // Becomes null when the dialog is destroyed. After a co_await, members may be touched only
    // once this has been checked.
    const QPointer<DeviceCodeDialog> self(this);
    // The task's own reference: the provider stays alive until its last poll, whoever drops it.
    const std::shared_ptr<OneDriveProvider> provider = _provider;
    OneDriveDeviceFlow flow;
    try {
        QCoro::Task<OneDriveDeviceFlow> starting = provider->initiate_device_flow();
        flow = co_await std::move(starting);
    } catch (const std::exception& failure) {
        // A cancelled dialog may still exist, so both conditions are needed before its labels are
        // changed.
        if (self && !self->_closed) self->show_start_failure(error_text(failure));
        co_return;
    }
    // If Cancel came while the code was being requested, the flow ends here and the wait for
    // sign-in never begins.
    if (!self || self->_closed) co_return;
    // Runs before the second wait because it sets `_waiting`, without which reject and the
    // destructor would not cancel the flow.
    show_code(flow);
    bool signed_in = false;
    QString error;
    try {
        QCoro::Task<> completing = provider->complete_device_flow(flow);
        co_await std::move(completing);
        signed_in = true;
    } catch (const std::exception& failure) {
        // The text is only kept here, so success and failure share the check below before the
        // dialog is touched.
        error = error_text(failure);
    }
    if (!self || self->_closed) co_return;
    // Cleared before on_completed, which may close the dialog: the destructor must not cancel a
    // flow that has already ended.
    self->_waiting = false;
    self->on_completed(signed_in, error);
}

// `_waiting` is still false and the browser button still disabled, so the user can only read the
// message and close the dialog.
void DeviceCodeDialog::show_start_failure(const QString& error) {
    _status->setText(QStringLiteral("Failed to start authentication: ") + error);
    ThemeFollower::set_style_sheet(_status, [] { return label_style(13, Colors::DANGER); });
}

void DeviceCodeDialog::show_code(const OneDriveDeviceFlow& flow) {
    _status->setText(QStringLiteral("Visit the URL below and enter this code to sign in:"));
    _code->setText(flow.user_code);
    _address->setText(flow.verification_uri);
    _verification_uri = flow.verification_uri;
    _open_browser->setEnabled(true);
    _waiting_text->setText(QStringLiteral("Waiting for sign-in..."));
    _waiting = true;
}

// Success closes the dialog as accepted. Failure leaves it open with the error until the user
// closes it; showing it again does not retry, since `_started` stays true.
void DeviceCodeDialog::on_completed(bool signed_in, const QString& error) {
    if (signed_in) {
        _waiting_text->setText(QStringLiteral("Signed in successfully!"));
        ThemeFollower::set_style_sheet(_waiting_text, [] { return label_style(12, Colors::SUCCESS); });
        accept();
        return;
    }
    _waiting_text->setText(QStringLiteral("Sign-in failed: ") + error);
    ThemeFollower::set_style_sheet(_waiting_text, [] { return label_style(12, Colors::DANGER); });
}

void DeviceCodeDialog::open_verification_page() {
    // The opener is a callable supplied by the creator and may be empty; the click then does
    // nothing.
    if (_verification_uri.isEmpty() || !_open_url) return;
    _open_url(QUrl(_verification_uri));
}

void DeviceCodeDialog::reject() {
    // Set before anything else, so that a flow resuming later leaves the dialog alone.
    _closed = true;
    if (_waiting) {
        // Cleared along with the cancel, so the destructor does not cancel a second time.
        _waiting = false;
        _provider->cancel_device_flow();
    }
    QDialog::reject();
}

}  // namespace marivelt
