#pragma once

#include "ui/url_opener.h"

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QPushButton;

namespace marivelt {

class OneDriveProvider;
struct OneDriveDeviceFlow;

// Signs in to OneDrive with a device code: shows the code and the verification address
// the identity platform gives, and waits until the user has finished in the browser.
// Accepted exactly when the sign-in succeeded. The provider polls on the event loop;
// the dialog shows itself before the flow starts, so "Connecting to Microsoft..." is
// seen while the platform answers. Cancel ends the wait at once, and a late outcome
// reaches nothing.
class DeviceCodeDialog : public QDialog {
    Q_OBJECT

public:
    explicit DeviceCodeDialog(std::shared_ptr<OneDriveProvider> provider, UrlOpener open_url = system_browser(),
                              QWidget* parent = nullptr);
    ~DeviceCodeDialog() override;

    QLabel* status_label() const { return _status; }
    QLabel* code_label() const { return _code; }
    QLabel* address_label() const { return _address; }
    QLabel* waiting_label() const { return _waiting_text; }
    QPushButton* open_browser_button() const { return _open_browser; }

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> run_flow();
    void show_start_failure(const QString& error);
    void show_code(const OneDriveDeviceFlow& flow);
    void on_completed(bool signed_in, const QString& error);
    void open_verification_page();

    std::shared_ptr<OneDriveProvider> _provider;
    UrlOpener _open_url;
    QString _verification_uri;
    bool _started = false;
    bool _waiting = false;  // the completion is being awaited
    bool _closed = false;

    QLabel* _status = nullptr;
    QLabel* _code = nullptr;
    QLabel* _address = nullptr;
    QPushButton* _open_browser = nullptr;
    QLabel* _waiting_text = nullptr;
};

}  // namespace marivelt
