#pragma once

#include "core/models/credential.h"

#include <QPoint>
#include <QWidget>

#include <cstdint>

namespace marivelt {

// One identity of the identities section: its auth type as a badge, its label and user name.
class IdentityListItem : public QWidget {
    Q_OBJECT

public:
    explicit IdentityListItem(const Identity& identity, QWidget* parent = nullptr);

    std::int64_t identity_id() const { return _id; }

Q_SIGNALS:
    void clicked(std::int64_t id);
    void context_menu_requested(std::int64_t id, QPoint global_position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t _id;
};

}  // namespace marivelt
