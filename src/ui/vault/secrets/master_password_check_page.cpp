/*
 * Asks for the master password again and emits confirmed() only when it matches. check() reads the
 * field and gets the verdict either on the spot through recheck_master_password or on a worker
 * pool through run_store_call. Both ways end in answer(), which turns the verdict into an error
 * line, a warning box or the signal. The busy state is set before the verdict is sought and lifted
 * before answer() runs, so the page is usable again by the time a message appears.
 */
#include "ui/vault/secrets/master_password_check_page.h"

#include "core/secrets/credential_store.h"
#include "ui/dialogs/vault_dialog_common.h"
#include "ui/vault/secrets/master_password_recheck.h"
#include "utils/logger.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger master_password_check_page_log("marivelt.ui.vault.master_password_check_page");

}  // namespace

MasterPasswordCheckPage::MasterPasswordCheckPage(CredentialStore& credential_store, MasterPasswordCheckTexts texts,
                                                 QWidget* header, QWidget* parent)
    : QWidget(parent), _store(credential_store), _texts(std::move(texts)) {
    auto* column = page_column(this);
    // Adding the header to this layout makes the page its parent, and so its owner.
    column->addWidget(header);
    auto* hint = new QLabel(_texts.hint, this);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto* caption = new QLabel(_texts.caption, this);
    caption->setObjectName(QStringLiteral("caption"));
    column->addWidget(caption);
    _master = masked_field(_texts.placeholder, this);
    column->addWidget(_master);
    _error = add_error_line(column, this, true);
    _cancel = new QPushButton(_texts.cancel, this);
    _cancel->setObjectName(QStringLiteral("cancelBtn"));
    _cancel->setDefault(false);
    // An auto-default button in a dialog takes Return while it has the focus; with this off,
    // Return still goes to Confirm.
    _cancel->setAutoDefault(false);
    _confirm = new QPushButton(_texts.confirm, this);
    _confirm->setObjectName(QStringLiteral("primaryBtn"));
    _confirm->setDefault(true);
    _confirm->setAutoDefault(true);
    _confirm->setCursor(Qt::PointingHandCursor);
    add_button_row(column, {_cancel, _confirm});

    connect(_cancel, &QPushButton::clicked, this, &MasterPasswordCheckPage::cancelled);
    connect(_confirm, &QPushButton::clicked, this, &MasterPasswordCheckPage::check);
    // Return reaches the default button through the dialog; a second handler would run the check twice.
}

// The page must not have a layout yet, because Qt does not replace an installed one.
QVBoxLayout* MasterPasswordCheckPage::page_column(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    return column;
}

// Lets one check run at a time and refuses an empty field without asking the store. The pooled
// call holds its own QString of the entry but only a pointer to the store, so the store must
// outlive that call.
void MasterPasswordCheckPage::check() {
    // Once the dialog has moved past this page, a stray Return must not check again.
    const auto* pages = qobject_cast<QStackedWidget*>(parentWidget());
    // The cast gives null when the page does not sit directly in a QStackedWidget, and the
    // current-page test is then skipped.
    if (_busy || (pages && pages->currentWidget() != this)) return;
    const QString entered = _master->text();
    if (entered.isEmpty()) return show_error(_texts.empty);

    set_busy(true);
    if (!_workers) {
        const RecheckResult result = recheck_master_password(_store, entered, _texts.log_context);
        set_busy(false);
        return answer(result);
    }
    // The pooled path does not go through recheck_master_password, so the locked test is made here
    // before any work is queued.
    if (!_store.is_unlocked()) {
        set_busy(false);
        return answer(RecheckResult::locked);
    }
    // The derivation takes a quarter of a second and more: off the GUI thread, so the busy look paints.
    run_store_call<bool>(
        this, *_workers, [store = &_store, entered] { return store->verify_password(entered); },
        [this](bool matches) {
            set_busy(false);
            answer(matches ? RecheckResult::confirmed : RecheckResult::wrong);
        },
        [this](const std::exception& error) {
            // The details go to the log only; the user sees the fixed text that answer() picks for
            // a failure.
            master_password_check_page_log.exception(error, "Checking the master password failed in %s",
                                                     _texts.log_context);
            set_busy(false);
            answer(RecheckResult::failed);
        });
}

// Only a wrong password empties the field. After a locked or failed result the entry stays, so the
// user can confirm again without retyping.
void MasterPasswordCheckPage::answer(RecheckResult result) {
    switch (result) {
        case RecheckResult::locked:
            show_vault_locked_box(window(), _texts.locked_purpose);
            return;
        case RecheckResult::failed:
            return show_error(_texts.failed);
        case RecheckResult::wrong:
            show_error(_texts.wrong);
            _master->clear();
            _master->setFocus();
            return;
        case RecheckResult::confirmed:
            break;
    }
    emit confirmed();
}

void MasterPasswordCheckPage::set_busy(bool busy) {
    // check() tests this flag, so a second Return during a pooled check does nothing, however the
    // buttons look.
    _busy = busy;
    show_vault_busy(busy, _confirm, _texts.confirm, _texts.checking, {_cancel});
}

void MasterPasswordCheckPage::show_error(const QString& text) {
    show_vault_error(_error, text);
}

void MasterPasswordCheckPage::clear_password() {
    _master->clear();
}

void MasterPasswordCheckPage::focus_password() {
    _master->setFocus();
}

}  // namespace marivelt
