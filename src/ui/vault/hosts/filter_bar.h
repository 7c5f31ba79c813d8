#pragma once

#include "core/models/host.h"

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;
class QScrollArea;

namespace marivelt {

class FilterChip;
class FlowLayout;
class HostManager;

// The protocol and tag chips under the host list's toolbar.
class FilterBar : public QWidget {
    Q_OBJECT

public:
    explicit FilterBar(HostManager& host_manager, QWidget* parent = nullptr);

    QStringList active_protocols() const;
    std::vector<std::int64_t> active_tag_ids() const;
    bool has_active_filters() const;
    // Turns every chip off without emitting filters_changed.
    void clear_filters();
    // Rebuilds the tag chips from the stored tags; chips that were on stay on.
    void refresh_tags();
    // The same from tags already read; nothing is rebuilt when they are the chips' tags.
    void set_tags(const std::vector<Tag>& tags);

    const std::vector<FilterChip*>& protocol_chips() const { return _protocol_chips; }
    const std::vector<FilterChip*>& tag_chips() const { return _tag_chips; }
    QLabel* tags_label() const { return _tags_label; }
    // Holds the tag chips, in as many lines as they need.
    QWidget* tag_chips_area() const { return _tag_chips_area; }

Q_SIGNALS:
    void filters_changed();

protected:
    // The tag lines follow the bar's width.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // As high as the tag chips' lines, up to a few; more scroll.
    void fit_tag_lines();

    HostManager& _host_manager;
    std::vector<FilterChip*> _protocol_chips;
    std::vector<FilterChip*> _tag_chips;
    // What the tag chips were built from (id, name, colour), to skip identical rebuilds.
    std::vector<Tag> _shown_tags;
    bool _tags_built = false;
    QLabel* _tags_label = nullptr;
    QScrollArea* _tag_scroll = nullptr;
    QWidget* _tag_chips_area = nullptr;
    FlowLayout* _tag_row = nullptr;
};

}  // namespace marivelt
