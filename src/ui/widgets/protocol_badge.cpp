#include "ui/widgets/protocol_badge.h"
#include "ui/widgets/text_width.h"

#include <algorithm>

namespace marivelt {

ProtocolBadge::ProtocolBadge(const QString& protocol, QWidget* parent) : QLabel(protocol.toUpper(), parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ProtocolBadge::sizeHint() const {
    // The padding and frame the style sheet gives, around the widest name in the present font.
    const int around = width() - contentsRect().width();
    int widest = text_width(font(), text());
    for (const char* name : {"SSH", "SFTP", "VNC", "RDP", "TELNET", "SERIAL"})
        widest = std::max(widest, text_width(font(), QString::fromLatin1(name)));
    return {std::max(MINIMUM_WIDTH, around + widest), QLabel::sizeHint().height()};
}

QSize ProtocolBadge::minimumSizeHint() const {
    return sizeHint();
}

}  // namespace marivelt
