// What one step of the settings' opacity slider costs on the running main window, against
// a palette change (which must restyle everything). The window is the composition root's,
// with its real pages and 10,000 stored hosts; a page of 1,000 rows of three widgets stands
// in the vault's slot, where the vault page's widgets will be.
#include "app/application_controller.h"
#include "base/config.h"
#include "build_paths.h"
#include "core/database/database.h"
#include "ui/main_window.h"
#include "ui/settings/settings_dialog.h"
#include "ui/top_bar.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace marivelt;

namespace {

// Runs each kind of appearance change 30 times on the live window and prints the median in
// milliseconds. The hosts are stored before the window is built, and the window is shown before
// any timing starts. The dialog's change signal leads to apply_appearance on that window, so
// moving a control exercises both. Separate timings of the save and of the direct apply break the
// slider's figure down.
double median_ms(int runs, const std::function<void(int)>& step) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step(i);
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        times.push_back(elapsed.count());
    }
    std::sort(times.begin(), times.end());
    // With 30 runs this is index 15, the sixteenth shortest time and the upper of the two middle
    // ones. At least one run is needed, since an empty list has no element to return.
    return times[times.size() / 2];
}

QWidget* widget_rows(int count) {
    auto* area = new QScrollArea;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    for (int i = 0; i < count; ++i) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("host-%1").arg(i)));
        // The index is split by 256 to keep each part within an address byte: row 999 becomes
        // 10.0.3.231.
        row->addWidget(new QLabel(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256)));
        row->addWidget(new QPushButton(QStringLiteral("Connect")));
        layout->addLayout(row);
    }
    // The area takes ownership of the content here, while the area itself goes to the caller
    // without a parent.
    area->setWidget(content);
    return area;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is constructed, so the default must be set before
    // that; a value already given is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ConfigManager config(dir.path(), QStringLiteral(MARIVELT_RUNTIME_DIR "/resources/default_config.json"));
    WorkerPool workers;
    ApplicationController controller(config, workers, [](CredentialStore&) { return false; });
    controller.open_database();
    controller.initialise_vault();
    controller.create_credential_store();
    controller.ask_master_password();
    controller.create_core_services();
    controller.database().connection([](DatabaseConnection& connection) {
        for (int i = 0; i < 10000; ++i)
            connection.execute("INSERT INTO hosts (sync_uuid, vault_id, label, address) VALUES (?, 1, ?, ?)",
                               {QStringLiteral("uuid-%1").arg(i), QStringLiteral("host-%1").arg(i),
                                QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256)});
    });
    MainWindow& window = controller.build_main_window();
    window.set_vault_page(widget_rows(1000));
    controller.show_main_window();
    if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "the window was not exposed\n");
    app.processEvents();

    SettingsDialog dialog(config, workers, {}, &window);
    QObject::connect(&dialog, &SettingsDialog::appearance_settings_changed, &window,
                     [&] { window.apply_appearance(config); });
    auto* slider = dialog.page(SettingsDialog::APPEARANCE)->findChild<QSlider*>("appearance.opacity");
    auto* palette = dialog.page(SettingsDialog::APPEARANCE)->findChild<QComboBox*>("appearance.palette");

    // QSlider signals a change only when the value differs, so the steps alternate between 79 and
    // 80; repeating one value would leave nothing to time.
    const double step = median_ms(30, [&](int i) { slider->setValue(i % 2 ? 80 : 79); });
    // Switches between entries 1 and 2, again so that each step after the first is a real change.
    const double palette_change = median_ms(30, [&](int i) { palette->setCurrentIndex(1 + i % 2); });
    const double save = median_ms(30, [&](int) { config.save(); });
    // Writes the value straight to the configuration, so the slider and the dialog take no part in
    // this figure.
    const double apply = median_ms(30, [&](int i) {
        config.set("appearance.opacity", i % 2 ? 80 : 79);
        window.apply_appearance(config);
    });
    std::printf("of which: save %.2f ms, apply_appearance %.2f ms\n", save, apply);
    std::printf("opacity slider step: median %.2f ms (goal under 5 ms)\n", step);
    std::printf("palette change (baseline): median %.2f ms\n", palette_change);
    return 0;
}
