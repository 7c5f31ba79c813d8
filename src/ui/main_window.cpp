/*
 * Builds the application's main window as a column of hint bar, top bar and page stack, and runs
 * its page changes, appearance, tray icon and way out. The top bar's page number leads: its
 * page_changed signal moves the stack, and go_to_page asks the bar rather than the stack. A close
 * goes from closeEvent, past a possible hide to the tray and a possible question, to
 * quit_application, which starts the coroutine that awaits the clean-up and then ends the event
 * loop. Once _quitting is set it is not cleared again, and the close, show and quit paths all
 * check it. The ConfigManager is kept as a plain pointer, so it has to outlive its use here.
 */
#include "ui/main_window.h"

#include "base/config.h"
#include "base/constants.h"
#include "base/install_dir.h"
#include "base/setting_ranges.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/themes/theme_manager.h"
#include "ui/top_bar.h"
#include "ui/widgets/screen_fit.h"
#include "utils/async_task.h"
#include "utils/logger.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace marivelt {

namespace {

const Logger main_window_log("marivelt.ui.main_window");

// Indexed by the same slot number as _pages, whose size bounds the constructor's loop: a fifth
// slot without a fifth text would read past the end of this array.
const char* const PLACEHOLDER_TEXTS[4] = {
    "Vault — coming in Stage 4",
    "Connections — coming in Stage 6",
    "SFTP — coming in Stage 7",
    "Port Forwarding — coming in Stage 8",
};

constexpr int HINT_VISIBLE_MS = 5000;
constexpr int HINT_FADE_MS = 600;

// The page is made without a parent; the stack takes ownership when the constructor adds it. The
// colour is read inside the lambda, not captured, so each run of it sees the current palette.
QWidget* make_placeholder(const QString& text) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(text, page);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    ThemeFollower::set_style_sheet(
        label, [] { return QStringLiteral("color: %1; font-size: 16px;").arg(Colors::TEXT_MUTED); });
    layout->addWidget(label, 0, Qt::AlignCenter);
    return page;
}

// The hint bar's button: white at 20 % over the accent, as painted.
QString hint_button_background() {
    // Each channel moves 51/255, a fifth, of its way to 255: 100 becomes 100 + 155 * 51 / 255 =
    // 131, 0 becomes 51 and 255 stays. The multiplication has to come first, since 51 / 255 in
    // integers is 0.
    const QColor accent(Colors::ACCENT);
    const auto mix = [](int under) { return under + (255 - under) * 51 / 255; };
    return QColor(mix(accent.red()), mix(accent.green()), mix(accent.blue())).name();
}

QIcon find_window_icon() {
    const QDir images(QDir(install_path(RESOURCES_DIR)).filePath(QStringLiteral("images")));
    // The order is the preference: the first file that exists is used and the rest are not looked
    // at. With none of them the icon is null and the constructor leaves the window icon alone.
    for (const char* name : {"app_icon.ico", "app_icon.png", "logo.svg"}) {
        const QString path = images.filePath(QString::fromLatin1(name));
        if (QFileInfo::exists(path)) return QIcon(path);
    }
    return {};
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QString::fromUtf8(APP_NAME) + QStringLiteral(" v") + QString::fromUtf8(APP_VERSION));
    // Fits a 1280 × 720 logical screen (1920 × 1080 at 150 %) with a panel, less the placement's margins;
    // a smaller screen (1280 × 720 at 150 %) lowers it to its available area, so the window can be
    // maximised onto it.
    setMinimumSize(ScreenFit::bounded(QSize(960, 560), this));
    resize(1280, 800);
    const QIcon icon = find_window_icon();
    if (!icon.isNull()) setWindowIcon(icon);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // This call also creates the opacity effect, the fade and the timer, which
    // set_fullscreen_bar_visible uses without a null check.
    _hint_bar = build_fullscreen_bar();
    layout->addWidget(_hint_bar);

    _top_bar = new TopBar(central);
    layout->addWidget(_top_bar);

    _stack = new QStackedWidget(central);
    // Adding in slot order makes the stack's index equal to the top bar's page number.
    // switch_to_page and go_to_page rely on that, and set_page keeps it.
    for (int index = 0; index < static_cast<int>(_pages.size()); ++index) {
        _pages[index] = make_placeholder(QString::fromUtf8(PLACEHOLDER_TEXTS[index]));
        _stack->addWidget(_pages[index]);
    }
    layout->addWidget(_stack, 1);
    setCentralWidget(central);

    connect(_top_bar, &TopBar::page_changed, this, &MainWindow::switch_to_page);

    main_window_log.info("MainWindow created with TopBar navigation");
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::build_fullscreen_bar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("FullscreenHintBar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setFixedHeight(32);
    // The selector names the bar itself, so the accent background does not spread to the label and
    // button inside it.
    ThemeFollower::set_style_sheet(
        bar, [] { return QStringLiteral("#FullscreenHintBar { background: %1; }").arg(Colors::ACCENT); });

    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch();
    auto* hint = new QLabel(QStringLiteral("Press F11 to exit fullscreen"), bar);
    // White where it reads on the accent, else the nearest palette colour that does.
    ThemeFollower::set_style_sheet(hint, [] {
        return QStringLiteral("color: %1; font-size: 12px; font-weight: 600; background: transparent;")
            .arg(readable_on(Colors::ACCENT, QStringLiteral("#ffffff")));
    });
    layout->addWidget(hint);
    layout->addSpacing(12);
    auto* exit_button = new QPushButton(QStringLiteral("Exit"), bar);
    exit_button->setObjectName(QStringLiteral("FullscreenExitButton"));
    exit_button->setCursor(Qt::PointingHandCursor);
    // The text colour is chosen against the opaque blend, because the translucent white alone says
    // nothing of the accent beneath it. The alpha of 51 here and the 51 in hint_button_background
    // have to change together.
    ThemeFollower::set_style_sheet(exit_button, [] {
        return QStringLiteral(
                   "QPushButton { color: %1; font-size: 11px; font-weight: 600; background: rgba(255, 255, 255, 51); "
                   "border: 1px solid rgba(255, 255, 255, 102); border-radius: 4px; padding: 2px 12px; }"
                   "QPushButton:hover { background: rgba(255, 255, 255, 77); }")
            .arg(readable_on(hint_button_background(), QStringLiteral("#ffffff")));
    });
    // The button changes nothing itself: it passes the click on as fullscreen_toggled, and the
    // receiver of that signal does the switching.
    connect(exit_button, &QPushButton::clicked, this, &MainWindow::fullscreen_toggled);
    layout->addWidget(exit_button);
    layout->addStretch();

    _hint_effect = new QGraphicsOpacityEffect(bar);
    _hint_effect->setOpacity(1.0);
    bar->setGraphicsEffect(_hint_effect);
    _hint_fade = new QPropertyAnimation(_hint_effect, "opacity", this);
    _hint_fade->setDuration(HINT_FADE_MS);
    _hint_fade->setStartValue(1.0);
    _hint_fade->setEndValue(0.0);
    _hint_fade->setEasingCurve(QEasingCurve::InQuad);
    // At opacity 0 the bar would still take its 32 px in the column, so it is hidden when the fade
    // ends. A fade stopped early does not emit finished, so a bar shown again in mid-fade is not
    // hidden by the old one.
    connect(_hint_fade, &QPropertyAnimation::finished, bar, &QWidget::hide);
    _hint_timer = new QTimer(this);
    _hint_timer->setObjectName(QStringLiteral("fullscreen_hint_timer"));
    _hint_timer->setSingleShot(true);
    _hint_timer->setInterval(HINT_VISIBLE_MS);
    connect(_hint_timer, &QTimer::timeout, _hint_fade, [this] { _hint_fade->start(); });

    bar->hide();
    return bar;
}

void MainWindow::set_vault_page(QWidget* page) {
    set_page(TopBar::PAGE_VAULT, page);
}
void MainWindow::set_connections_page(QWidget* page) {
    set_page(TopBar::PAGE_CONNECTIONS, page);
}
void MainWindow::set_sftp_page(QWidget* page) {
    set_page(TopBar::PAGE_SFTP, page);
}
void MainWindow::set_port_forward_page(QWidget* page) {
    set_page(TopBar::PAGE_PORT_FORWARD, page);
}

// An index out of range, a null page or the page already in the slot changes nothing. The old page
// is deleted later, not at once, so a swap may be started from one of its own signal handlers.
void MainWindow::set_page(int index, QWidget* page) {
    if (index < 0 || index >= static_cast<int>(_pages.size()) || !page || page == _pages[index]) return;
    QWidget* old = _pages[index];
    _stack->removeWidget(old);
    old->deleteLater();
    _pages[index] = page;
    _stack->insertWidget(index, page);
    // The swap can move the stack off the right page. Replacing slot 0 while it is shown makes the
    // old page 1 current, and the insertion pushes that page back to index 1, still current; the
    // top bar's number then brings back 0.
    _stack->setCurrentIndex(_top_bar->current_page());
}

QWidget* MainWindow::page(int index) const {
    if (index < 0 || index >= static_cast<int>(_pages.size())) return nullptr;
    return _pages[index];
}

void MainWindow::go_to_page(int index) {
    if (index < 0 || index >= TopBar::PAGE_COUNT) return;
    // Navigation is skipped when the page is already current, but the focus handling below still
    // runs.
    if (_top_bar->current_page() != index) _top_bar->navigate_to(index);
    QWidget* page = _stack->widget(index);
    if (!page) return;
    QWidget* focused = QApplication::focusWidget();
    // A visible control of this page that already has the keyboard keeps it, so asking for the
    // same page twice does not throw the user back to the first control.
    if (focused && page->isAncestorOf(focused) && focused->isVisible()) return;
    // The first control of the page that Tab would reach.
    for (QWidget* next = page->nextInFocusChain(); next && next != page; next = next->nextInFocusChain()) {
        // The focus chain is a ring through the whole window, so widgets outside the page turn up
        // in it and are passed over; coming back to the page itself ends the search.
        if (!page->isAncestorOf(next)) continue;
        if (next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)) {
            next->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
    // With no control to take it, the page itself gets the focus.
    page->setFocus(Qt::ShortcutFocusReason);
}

void MainWindow::switch_to_page(int index) {
    _stack->setCurrentIndex(index);
    if (index == TopBar::PAGE_PORT_FORWARD) {
        // The real page has a refresh slot; the placeholder has none.
        QWidget* page = _pages[index];
        // The slot is looked up by name, so the window needs no knowledge of the page's class. It
        // is found only while refresh() is a slot or invokable without arguments; the direct call
        // finishes before this function goes on.
        if (page && page->metaObject()->indexOfMethod("refresh()") >= 0) {
            QMetaObject::invokeMethod(page, "refresh", Qt::DirectConnection);
        }
    }
    main_window_log.debug("Switched to page %d", index);
}

// Keeps the address for later reads by closeEvent and follow_color_scheme. Each call adds one more
// connection to colorSchemeChanged, so a repeated call would make every flip run the handler
// twice.
void MainWindow::set_config(ConfigManager& config) {
    _config = &config;
    if (_config->get_bool("general.close_to_tray", false)) ensure_tray_icon();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this,
            [this](Qt::ColorScheme) { follow_color_scheme(); });
#else
    main_window_log.debug("colorSchemeChanged signal unavailable");
#endif
}

void MainWindow::follow_color_scheme() {
    if (!_config) return;
    // A theme the user has fixed does not follow the system; only "auto" is resolved again.
    if (_config->get_string("appearance.theme", QStringLiteral("auto")) != QStringLiteral("auto")) return;
    apply_appearance(*_config);
}

void MainWindow::apply_appearance(ConfigManager& config) {
    // The resolved theme, not the word "auto", goes into the comparison below. Otherwise a flip of
    // the system scheme would leave the list unchanged and the restyle would be skipped.
    const QString theme = resolve_theme_setting(config.get_string("appearance.theme", QStringLiteral("auto")));
    const QString palette = config.get_string("appearance.palette", QStringLiteral("amber"));
    const QString font = config.get_string("appearance.ui_font", QStringLiteral("Inter"));
    const int font_size = bounded_setting(config, setting_ranges::UI_FONT_SIZE);
    // Setting the application's style sheet restyles every widget: only a change of what
    // it is made from pays for that (an opacity slider step must not).
    const QStringList style_source{theme, palette, font, QString::number(font_size)};
    if (style_source != _applied_style_source) {
        // The palette goes into Colors before the theme is applied, so style sheets built during
        // the restyle read the new colours. The list is stored last: if either call throws, the
        // next attempt is not skipped.
        Colors::apply_palette(palette, theme);
        ThemeManager().apply_theme(*qApp, theme, font, font_size);
        _applied_style_source = style_source;
    }
    // The setting is a percentage: 80 gives 0.8, while 30 gives 0.3 and is raised to 0.5, so the
    // window cannot fade out of sight.
    const double opacity = config.get_double("appearance.opacity", 100) / 100.0;
    setWindowOpacity(std::clamp(opacity, 0.5, 1.0));
}

void MainWindow::schedule_appearance(ConfigManager& config) {
    const double opacity = config.get_double("appearance.opacity", 100) / 100.0;
    setWindowOpacity(std::clamp(opacity, 0.5, 1.0));
    _scheduled_appearance = &config;
    if (!_appearance_timer) {
        _appearance_timer = new QTimer(this);
        _appearance_timer->setSingleShot(true);
        _appearance_timer->setInterval(APPEARANCE_SETTLE_MS);
        connect(_appearance_timer, &QTimer::timeout, this, [this] {
            // The pointer is cleared before the call, so one scheduling leads to one application.
            // The config has to live until the timer fires.
            if (ConfigManager* scheduled = std::exchange(_scheduled_appearance, nullptr)) apply_appearance(*scheduled);
        });
    }
    // Starting a running timer begins its 150 ms again: changes at 0, 100 and 200 ms give one
    // restyle at about 350 ms, which reads the settings as they are then.
    _appearance_timer->start();
}

void MainWindow::set_fullscreen_bar_visible(bool visible) {
    // Both are stopped first, or a countdown or fade left from an earlier showing would take the
    // bar away too soon.
    _hint_timer->stop();
    _hint_fade->stop();
    if (!visible) {
        _hint_bar->hide();
        return;
    }
    // An earlier fade may have left the effect at 0 or part of the way there.
    _hint_effect->setOpacity(1.0);
    _hint_bar->show();
    _hint_timer->start();
}

bool MainWindow::system_tray_available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Does nothing while an icon exists. Without a system tray it leaves everything as it was, so a
// later close can try again.
void MainWindow::ensure_tray_icon() {
    if (_tray_icon) return;
    if (!system_tray_available()) {
        main_window_log.warning("No system tray available: closing the window will quit instead of hiding");
        return;
    }
    _tray_icon = new QSystemTrayIcon(windowIcon(), this);
    _tray_menu = new QMenu(this);
    QAction* show_action = _tray_menu->addAction(QStringLiteral("Show Marivelt"));
    connect(show_action, &QAction::triggered, this, &MainWindow::restore_window);
    _tray_menu->addSeparator();
    QAction* quit_action = _tray_menu->addAction(QStringLiteral("Quit"));
    connect(quit_action, &QAction::triggered, this, &MainWindow::quit_application);
    _tray_icon->setContextMenu(_tray_menu);
    connect(_tray_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) restore_window();
    });
    _tray_icon->show();
    // With the window hidden in the tray, the closing of some other last window must not end the
    // application. drop_tray_icon does not turn this back on; quitting works regardless, since the
    // quit flow ends the event loop itself.
    QApplication::setQuitOnLastWindowClosed(false);
}

// Both members are QPointers and become null with the deletion, so ensure_tray_icon can build a
// new pair. The icon goes before the menu it refers to.
void MainWindow::drop_tray_icon() {
    if (_tray_icon) {
        _tray_icon->hide();
        delete _tray_icon;
    }
    delete _tray_menu;
}

bool MainWindow::tray_icon_usable() const {
    // The tray can disappear while the program runs, so its presence is asked again and not taken
    // from the icon's existence.
    return _tray_icon && _tray_icon->isVisible() && system_tray_available();
}

void MainWindow::restore_window() {
    if (_quitting) return;
    // Only the minimised bit is cleared, so a window that was maximised or full screen comes back
    // that way.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// show() and its variants end up in this virtual function, so one check covers them. Hiding stays
// allowed, which quit_application needs after it has set _quitting.
void MainWindow::setVisible(bool visible) {
    // Once the clean-up runs, nothing may bring the window back: a second start's raise,
    // the tray's Show or a full-screen toggle would show a window whose services are closing.
    if (visible && _quitting) return;
    QMainWindow::setVisible(visible);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Qt never closes the window by itself here: it is hidden to the tray, left open, or hidden by
    // quit_application.
    event->ignore();
    if (_quitting) return;

    const bool close_to_tray = _config && _config->get_bool("general.close_to_tray", false);
    if (close_to_tray) {
        ensure_tray_icon();
        // Hiding without a usable tray icon would leave no way back to the window.
        if (tray_icon_usable()) {
            hide();
            return;
        }
    } else {
        // The setting may have been turned off since the icon was made.
        drop_tray_icon();
    }

    const bool confirm = !_config || _config->get_bool("general.confirm_close_app", true);
    if (confirm) {
        const QuitAnswer answer = ask_quit_confirmation();
        // The tick is honoured whichever button was pressed: with No, the window stays open and
        // the next close quits without asking. A failed save is only logged, and the new value
        // still holds in memory.
        if (answer.dont_ask_again && _config) {
            _config->set("general.confirm_close_app", false);
            try {
                _config->save();
            } catch (const std::exception& failure) {
                main_window_log.exception(failure, "Could not save the settings");
            }
        }
        if (!answer.accepted) return;
    }
    quit_application();
}

MainWindow::QuitAnswer MainWindow::ask_quit_confirmation() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Exit Marivelt"),
                    QStringLiteral("Are you sure you want to quit?"), QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    auto* dont_ask = new QCheckBox(QStringLiteral("Don't ask again"), &box);
    box.setCheckBox(dont_ask);
    const int answer = box.exec();
    // Only Yes counts as consent, so dismissing the box in any other way keeps the application
    // running.
    return {answer == QMessageBox::Yes, dont_ask->isChecked()};
}

void MainWindow::quit_application() {
    if (_quitting) {
        main_window_log.debug("Quit already in progress");
        return;
    }
    // Set before anything else, so a second request, or an attempt to show the window during the
    // clean-up, already finds it.
    _quitting = true;
    hide();
    main_window_log.info("MainWindow closing");
    start_task(run_cleanup_and_quit());
}

QCoro::Task<> MainWindow::run_cleanup_and_quit() {
    // The window may be destroyed while the clean-up is awaited, so after that point it is reached
    // only through this guarded pointer.
    QPointer<MainWindow> self(this);
    // A copy: the callback stays alive even if the window is gone when it ends.
    const CleanupCallback cleanup = _cleanup;
    if (cleanup) {
        try {
            co_await cleanup();
        } catch (const std::exception& failure) {
            main_window_log.exception(failure, "Error during cleanup");
        } catch (...) {
            main_window_log.error("Error during cleanup: unknown error");
        }
    }
    // A failed clean-up has been logged above and does not stop the quit. The virtual call needs a
    // living window; without one the application is told to quit directly.
    if (self) {
        self->quit_event_loop();
    } else {
        QCoreApplication::quit();
    }
}

void MainWindow::quit_event_loop() {
    QCoreApplication::quit();
}

}  // namespace marivelt
