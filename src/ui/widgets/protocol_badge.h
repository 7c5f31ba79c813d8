#pragma once

#include <QLabel>

namespace marivelt {

// The small upper-case protocol label of tabs, windows and host rows. It is at least 36 px wide
// and as wide as the longest protocol name in its present font, so "TELNET" is never cut and
// badges of different protocols stacked in one list line up.
class ProtocolBadge : public QLabel {
    Q_OBJECT

public:
    static constexpr int MINIMUM_WIDTH = 36;

    explicit ProtocolBadge(const QString& protocol, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

}  // namespace marivelt
