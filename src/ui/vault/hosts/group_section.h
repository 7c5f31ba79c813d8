#pragma once

#include <QFont>
#include <QRect>

class QPainter;

namespace marivelt {

struct HostListGroup;

// Paints a group's rows of the host list: its header (arrow, name, count and the "..."
// button) and the "No hosts in this group" line; the colour bar runs down the left of
// every row of a section.
class GroupSection {
public:
    static constexpr int HEADER_HEIGHT = 36;
    static constexpr int EMPTY_HEIGHT = 30;
    static constexpr int ROW_INDENT = 12;
    static constexpr int MENU_BUTTON_SIZE = 28;

    GroupSection();

    // The header text: two blanks, the arrow, two blanks, the name, two blanks, the count.
    static QString header_text(const QString& name, bool collapsed, int count);
    // Where the header's "..." button sits in a header row.
    static QRect menu_button_rect(const QRect& header);

    void paint_header(QPainter& painter, const QRect& rect, const HostListGroup& group, bool collapsed, bool hovered,
                      bool drop_target) const;
    void paint_empty(QPainter& painter, const QRect& rect) const;
    static void paint_color_bar(QPainter& painter, const QRect& row, const HostListGroup& group);

private:
    // At the base interface font size; scaled when painted.
    QFont _header_font;
    QFont _menu_font;
    QFont _empty_font;
};

}  // namespace marivelt
