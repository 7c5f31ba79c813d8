/*
 * Lays out a fixed 24-pixel strip with the banner text at its left, and starts hidden, so its
 * owner has to show it.
 */
#include "ui/connections/splits/broadcast_bar.h"

#include <QHBoxLayout>
#include <QLabel>

namespace marivelt {

BroadcastBar::BroadcastBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BroadcastBar"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(24);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    _label = new QLabel(QString::fromUtf8(TEXT), this);
    layout->addWidget(_label);
    layout->addStretch(1);
    hide();
}

}  // namespace marivelt
