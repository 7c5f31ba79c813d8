/*
 * Lays out a heading and a wrapped description on an otherwise empty page. The colours are read
 * once, in the constructor, and stay in the style sheets as fixed text.
 */
#include "ui/settings/pending_settings_page.h"

#include "app/constants.h"

#include <QLabel>
#include <QVBoxLayout>

namespace marivelt {

PendingSettingsPage::PendingSettingsPage(const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto* heading = new QLabel(title, this);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700; color: %1;").arg(Colors::TEXT_PRIMARY));
    layout->addWidget(heading);
    auto* text = new QLabel(description, this);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(Colors::TEXT_SECONDARY));
    layout->addWidget(text);
    // Takes the spare height, so both labels stay at the top.
    layout->addStretch(1);
}

}  // namespace marivelt
