/*
 * Lays out the page as titled sections of form rows, each bound to one configuration key with its
 * range and default. The form stores the values; this code adds only the disabled image limit and
 * the note that explains it.
 */
#include "ui/settings/clipboard_settings.h"

#include "base/constants.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QLabel>
#include <QSpinBox>

namespace marivelt {

ClipboardSettings::ClipboardSettings(ConfigManager& config, QWidget* parent) : QWidget(parent), _form(config, *this) {
    _form.add_title(QStringLiteral("Clipboard"));
    _form.add_section(QStringLiteral("Synchronization"), 8);
    _form.add_toggle(QStringLiteral("Enable clipboard sync"), "clipboard.enabled", true);
    _form.add_section(QStringLiteral("Paste-as-Typing (VNC)"), 16);
    // Ranges from 0 to 200 ms in steps of 1, with 5 as the default.
    _form.add_spin_box(QStringLiteral("Delay between characters"), "clipboard.vnc_paste_delay_ms", 0, 200, 1,
                       QStringLiteral(" ms"), 5);
    _form.add_section(QStringLiteral("Size Limits"), 16);
    _form.add_spin_box(QStringLiteral("Max text to sync"), "clipboard.text_size_limit_kb", 10, 10000, 50,
                       QStringLiteral(" KB"), 500);
    // The returned box is kept because this row, unlike the others, has to be disabled.
    QSpinBox* image_limit = _form.add_spin_box(QStringLiteral("Max image to sync (RDP)"),
                                               "clipboard.image_size_limit_mb", 1, 200, 5, QStringLiteral(" MB"), 25);
    // The RDP client shares the clipboard itself and takes no size limit from us: the value
    // stays stored, but nothing here applies it.
    image_limit->setEnabled(false);
    auto* image_note = new QLabel(QStringLiteral("Does not apply on this platform: the RDP client shares images "
                                                 "itself, whatever their size."),
                                  this);
    image_note->setObjectName(QStringLiteral("imageLimitNote"));
    image_note->setWordWrap(true);
    ThemeFollower::set_style_sheet(image_note,
                                   [] { return QStringLiteral("font-size: 12px; color: %1;").arg(quiet_text()); });
    // The empty label puts the note in the column of the input fields, directly below the box it
    // explains.
    _form.add_row(QString(), image_note);
    _form.add_stretch();
}

}  // namespace marivelt
