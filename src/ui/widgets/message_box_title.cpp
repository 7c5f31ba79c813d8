#include "ui/widgets/message_box_title.h"
#include "ui/widgets/text_width.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <algorithm>

namespace marivelt {

namespace {

// The window icon, three title-bar buttons and the frame around them, at common window managers.
constexpr int TITLE_BAR_ROOM = 160;

}  // namespace

int window_title_room(const QString& title) {
    // Title bars draw in a bold face of about the interface's size.
    QFont title_font = QApplication::font();
    title_font.setBold(true);
    return text_width(title_font, title) + TITLE_BAR_ROOM;
}

void fit_window_title(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    const int wanted = window_title_room(box.windowTitle());
    // The box fixes its own size when shown, from its layout's minimum: a spacer row is what it keeps.
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  std::max(grid->columnCount(), 1));
}

}  // namespace marivelt
