#include "ui/settings/clipboard_settings.h"

namespace marivelt {

ClipboardSettings::ClipboardSettings(ConfigManager& config, QWidget* parent) : QWidget(parent), _form(config, *this) {
    _form.add_title(QStringLiteral("Clipboard"));
    _form.add_section(QStringLiteral("Synchronization"), 8);
    _form.add_toggle(QStringLiteral("Enable clipboard sync"), "clipboard.enabled", true);
    _form.add_section(QStringLiteral("Paste-as-Typing (VNC)"), 16);
    _form.add_spin_box(QStringLiteral("Delay between characters"), "clipboard.vnc_paste_delay_ms", 0, 200, 1,
                       QStringLiteral(" ms"), 5);
    _form.add_section(QStringLiteral("Size Limits"), 16);
    _form.add_spin_box(QStringLiteral("Max text to sync"), "clipboard.text_size_limit_kb", 10, 10000, 50,
                       QStringLiteral(" KB"), 500);
    _form.add_spin_box(QStringLiteral("Max image to sync (RDP)"), "clipboard.image_size_limit_mb", 1, 200, 5,
                       QStringLiteral(" MB"), 25);
    _form.add_stretch();
}

}  // namespace marivelt
