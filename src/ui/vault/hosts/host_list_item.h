#pragma once

#include <QFont>
#include <QRect>

class QPainter;

namespace marivelt {

class HostListModel;
struct HostRow;

// Paints one host row of the host list: grip, protocol tile, label with its connection
// dot, address and up to four tag pills. Texts are drawn plain, never as markup.
class HostListItem {
public:
    static constexpr int HEIGHT = 76;
    static constexpr int MAX_TAGS = 4;

    HostListItem();

    struct State {
        bool hovered = false;
        bool drop_target = false;
        bool connected = false;
    };
    void paint(QPainter& painter, const QRect& rect, const HostRow& host, const HostListModel& model,
               State state) const;

private:
    // At the base interface font size; scaled when painted.
    QFont _grip_font;
    QFont _tile_font;
    QFont _label_font;
    QFont _address_font;
    QFont _tag_font;
};

}  // namespace marivelt
