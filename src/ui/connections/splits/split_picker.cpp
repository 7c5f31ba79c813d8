/*
 * A popup that lists hosts, narrows them as the user types and reports the chosen one with a split
 * orientation. set_hosts stores the data, show_picker resets the search, and each text change runs
 * on_search, which rebuilds the rows in the order rank gives. Keys reach handle_key through the
 * event filter on the search field and list, or through the dialog's own key handler. A pick hides
 * the popup and emits host_picked; other hides emit dismissed, and _picking tells the two apart in
 * hideEvent.
 */
#include "ui/connections/splits/split_picker.h"

#include "base/constants.h"
#include "ui/command_palette.h"
#include "ui/connections/splits/host_result_item.h"
#include "ui/connections/splits/orient_button.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace marivelt {

namespace {

constexpr QStringView PICKER_SEPARATORS = u" _-.@/:";
constexpr int HOST_ID_ROLE = Qt::UserRole + 1;

// No group id and id 0 both mean ungrouped, which gives an empty name.
QString group_name_of(const SplitPickerHost& host, const SplitPickerGroups& groups) {
    if (!host.group_id || *host.group_id == 0) return QString();
    return groups.value(*host.group_id);
}

}  // namespace

SplitPickerDialog::SplitPickerDialog(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::Popup);
    setObjectName(QStringLiteral("SplitPickerDialog"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedSize(WIDTH, HEIGHT);
    ThemeFollower::set_style_sheet(this, [] {
        return QStringLiteral("#SplitPickerDialog { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(Colors::BG_SURFACE, Colors::BORDER);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 8);
    layout->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("Split Panel \u2014 Select Host"), this);
    ThemeFollower::set_style_sheet(title, [] {
        return QStringLiteral("QLabel { font-size: 14px; font-weight: 700; color: %1; background: transparent; }")
            .arg(Colors::TEXT_PRIMARY);
    });
    layout->addWidget(title);

    _search = new QLineEdit(this);
    _search->setPlaceholderText(QStringLiteral("Search hosts by name, IP, group, tag\u2026"));
    ThemeFollower::set_style_sheet(_search, [] {
        return QStringLiteral(
                   "QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px;"
                   " padding: 10px 16px; font-size: 13px; color: %3; }"
                   "QLineEdit:focus { border: 1px solid %4; }")
            .arg(Colors::BG_PRIMARY, Colors::BORDER, Colors::TEXT_PRIMARY, Colors::ACCENT);
    });
    // The filter sees arrows, Tab and Enter before the line edit does, so they drive the list
    // while the caret stays in the field.
    _search->installEventFilter(this);
    layout->addWidget(_search);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* split_label = new QLabel(QStringLiteral("Split:"), this);
    ThemeFollower::set_style_sheet(split_label, [] {
        return QStringLiteral("QLabel { font-size: 11px; color: %1; background: transparent; }").arg(quiet_text());
    });
    row->addWidget(split_label);
    _vertical = new OrientButton(QStringLiteral("\u258e\u258e  Vertical"), this);
    _horizontal = new OrientButton(QStringLiteral("\u2550  Horizontal"), this);
    row->addWidget(_vertical);
    row->addWidget(_horizontal);
    row->addStretch(1);
    layout->addLayout(row);

    _results = new QListWidget(this);
    // Clicking a row must not take the focus from the search field, or typing would stop
    // filtering.
    _results->setFocusPolicy(Qt::NoFocus);
    ThemeFollower::set_style_sheet(_results, [] {
        return QStringLiteral(
                   "QListWidget { background: transparent; border: none; outline: none; }"
                   "QListWidget::item { border-radius: 6px; }"
                   "QListWidget::item:selected, QListWidget::item:hover { background: %1; }")
            .arg(Colors::BG_HOVER);
    });
    _results->installEventFilter(this);
    layout->addWidget(_results, 1);

    auto* hint =
        new QLabel(QStringLiteral("\u2191\u2193 Navigate    \u21b5 Open    Tab Switch orientation    Esc Close"), this);
    hint->setAlignment(Qt::AlignCenter);
    ThemeFollower::set_style_sheet(hint, [] {
        return QStringLiteral("QLabel { font-size: 10px; color: %1; background: transparent; padding: 4px; }")
            .arg(quiet_text());
    });
    layout->addWidget(hint);

    connect(_search, &QLineEdit::textChanged, this, &SplitPickerDialog::on_search);
    connect(_results, &QListWidget::itemActivated, this, &SplitPickerDialog::on_item_activated);
    connect(_vertical, &OrientButton::clicked, this, [this] { set_orientation(QStringLiteral("vertical")); });
    connect(_horizontal, &OrientButton::clicked, this, [this] { set_orientation(QStringLiteral("horizontal")); });
    // Has to come after both buttons exist, since it sets their selected state.
    set_orientation(QStringLiteral("vertical"));
}

int SplitPickerDialog::fuzzy_score(const QString& query, const QString& text) {
    return marivelt::fuzzy_score(query, text, PICKER_SEPARATORS);
}

// One string lets a query match any of the fields. Label "web", address "srv", no group and tag
// "prod" give "web srv  prod", the empty group leaving a double space.
QString SplitPickerDialog::searchable_text(const SplitPickerHost& host, const SplitPickerGroups& groups) {
    QStringList parts{host.label, host.address, group_name_of(host, groups)};
    parts << host.tags;
    return parts.join(QLatin1Char(' '));
}

// Returns positions in hosts, not host ids, so the result is valid only for that same vector. A
// blank query keeps every host with score 1; otherwise hosts scoring 0 or less drop out.
QList<int> SplitPickerDialog::rank(const std::vector<SplitPickerHost>& hosts, const SplitPickerGroups& groups,
                                   const QString& raw_query) {
    const QString query = raw_query.trimmed();
    struct Scored {
        int index;
        int score;
    };
    std::vector<Scored> scored;
    for (int i = 0; i < static_cast<int>(hosts.size()); ++i) {
        const int score = query.isEmpty() ? 1 : fuzzy_score(query, searchable_text(hosts[i], groups));
        if (score > 0) scored.push_back({i, score});
    }
    if (query.isEmpty()) {
        auto name = [&](int index) {
            const SplitPickerHost& host = hosts[index];
            return (host.label.isEmpty() ? host.address : host.label).toLower();
        };
        // Most connected first, then by name without regard to case. Hosts "web" (5), "api" (0)
        // and "Db" (5) come out as 2, 0, 1.
        std::stable_sort(scored.begin(), scored.end(), [&](const Scored& a, const Scored& b) {
            const int count_a = hosts[a.index].connect_count;
            const int count_b = hosts[b.index].connect_count;
            if (count_a != count_b) return count_a > count_b;
            return name(a.index) < name(b.index);
        });
    } else {
        // Stable, so hosts with equal scores keep their order in hosts.
        std::stable_sort(scored.begin(), scored.end(),
                         [](const Scored& a, const Scored& b) { return a.score > b.score; });
    }
    QList<int> order;
    for (const Scored& entry : scored) {
        // The cut comes after sorting, so it drops the lowest ranked hosts.
        if (order.size() == MAX_RESULTS) break;
        order.append(entry.index);
    }
    return order;
}

// Keeps its own copies because later searches index into _hosts long after this call returns.
void SplitPickerDialog::set_hosts(const std::vector<SplitPickerHost>& hosts, const SplitPickerGroups& groups) {
    _hosts = hosts;
    _groups = groups;
    on_search(QString());
}

// Any value other than "horizontal" becomes "vertical", so _orientation holds one of just these
// two.
void SplitPickerDialog::set_orientation(const QString& orientation) {
    _orientation =
        orientation == QStringLiteral("horizontal") ? QStringLiteral("horizontal") : QStringLiteral("vertical");
    _vertical->set_selected(_orientation == QStringLiteral("vertical"));
    _horizontal->set_selected(_orientation == QStringLiteral("horizontal"));
}

void SplitPickerDialog::toggle_orientation() {
    set_orientation(_orientation == QStringLiteral("vertical") ? QStringLiteral("horizontal")
                                                               : QStringLiteral("vertical"));
}

void SplitPickerDialog::show_picker() {
    if (QWidget* owner = parentWidget()) {
        const int x = (owner->width() - WIDTH) / 2;
        // A third of the spare height, but at least 60 below the owner's top: 300 spare gives 100,
        // while 90 would give 30 and so becomes 60.
        const int y = std::max(60, (owner->height() - HEIGHT) / 3);
        move(owner->mapToGlobal(QPoint(0, 0)) + QPoint(x, y));
    }
    _picking = false;
    show();
    {
        // Blocks textChanged so that clearing old text does not build the list twice. The explicit
        // on_search below is still needed, as clearing an already empty field emits nothing.
        const QSignalBlocker quiet(_search);
        _search->clear();
    }
    _search->setFocus();
    on_search(QString());
}

void SplitPickerDialog::on_search(const QString& query) {
    _results->clear();
    for (int index : rank(_hosts, _groups, query)) {
        const SplitPickerHost& host = _hosts[index];
        auto* row = new QListWidgetItem(_results);
        // The row carries the host id because its list position follows the ranking and changes
        // with each query.
        row->setData(HOST_ID_ROLE, QVariant::fromValue<qlonglong>(host.id));
        row->setSizeHint(QSize(0, HostResultItem::HEIGHT));
        _results->setItemWidget(row, new HostResultItem(host, group_name_of(host, _groups)));
    }
    // Selecting the best match lets Enter open it at once. With no rows the current item is null,
    // which on_item_activated ignores.
    if (_results->count() > 0) _results->setCurrentRow(0);
}

void SplitPickerDialog::on_item_activated(QListWidgetItem* row) {
    if (!row) return;
    bool ok = false;
    const qlonglong host_id = row->data(HOST_ID_ROLE).toLongLong(&ok);
    if (!ok) return;
    const QString orientation = _orientation;
    // Must be set before hide(), which runs hideEvent right away and would otherwise report the
    // pick as a dismissal.
    _picking = true;
    hide();
    Q_EMIT host_picked(static_cast<int>(host_id), orientation);
}

// Returns true for a key that is used up, even if it had no effect, such as an arrow on an empty
// list.
bool SplitPickerDialog::handle_key(QKeyEvent* key) {
    switch (key->key()) {
        case Qt::Key_Escape:
            // Hiding a visible picker emits dismissed from hideEvent first, so Escape raises both
            // signals, with closed second.
            hide();
            Q_EMIT closed();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            const int count = _results->count();
            if (count == 0) return true;
            const int step = key->key() == Qt::Key_Up ? -1 : 1;
            // Stops at the ends instead of wrapping: with 3 rows, Down on row 2 gives clamp(3, 0,
            // 2) = 2.
            _results->setCurrentRow(std::clamp(_results->currentRow() + step, 0, count - 1));
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A held Enter, perhaps the one that opened the picker, must not pick the first host;
            // its repeats are swallowed.
            if (!key->isAutoRepeat()) on_item_activated(_results->currentItem());
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            toggle_orientation();
            return true;
        default:
            return false;
    }
}

bool SplitPickerDialog::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == _search || watched == _results) && event->type() == QEvent::KeyPress) {
        if (handle_key(static_cast<QKeyEvent*>(event))) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// QWidget::event uses Tab for focus changes before keyPressEvent would see it, so the key has to
// be caught here.
bool SplitPickerDialog::event(QEvent* event) {
    // Tab switches the orientation wherever the focus is; it never moves the focus.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            toggle_orientation();
            return true;
        }
    }
    return QWidget::event(event);
}

void SplitPickerDialog::keyPressEvent(QKeyEvent* event) {
    if (!handle_key(event)) QWidget::keyPressEvent(event);
}

// Runs for every way of hiding, including a click outside the popup. The flag is cleared
// afterwards so that the next hide counts as a dismissal unless a new pick sets it.
void SplitPickerDialog::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!_picking) Q_EMIT dismissed();
    _picking = false;
}

}  // namespace marivelt
