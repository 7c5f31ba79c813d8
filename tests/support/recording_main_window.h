#pragma once

#include "ui/main_window.h"

namespace marivelt::test {

// A main window whose quit flow records its clean-up and its quit instead of ending the run.
class RecordingMainWindow : public MainWindow {
public:
    RecordingMainWindow() {
        set_cleanup_callback([this] { ++cleanups; });
    }
    int cleanups = 0;
    int quits = 0;

protected:
    bool system_tray_available() const override { return false; }
    void quit_event_loop() override { ++quits; }
};

}  // namespace marivelt::test
