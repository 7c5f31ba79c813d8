/*
 * Ranks the palette's entries against the typed text and shows the best in a pop-up list, while
 * the search field keeps the keyboard focus. A change of the text or of the entries rebuilds the
 * list. Rows are in score order and carry the index of their entry in _items, so the list must be
 * rebuilt whenever _items changes. An event filter on the search field turns keys into closing,
 * moving the selection or activating the current row.
 */
#include "ui/command_palette.h"

#include "base/constants.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "utils/logger.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace marivelt {

namespace {

const Logger command_palette_log("marivelt.ui.command_palette");

constexpr int PALETTE_WIDTH = 600;
constexpr int PALETTE_HEIGHT = 400;
constexpr int ITEM_INDEX_ROLE = Qt::UserRole + 1;

}  // namespace

// Each query character takes its first match after the previous one; no better-scoring alignment
// is looked for. "ws" in "web server" scores 18 for the w (10 + 5 + 3) and 13 for the s after the
// space (10 + 3), 31 in all.
int fuzzy_score(const QString& query, const QString& text, QStringView separators) {
    const QString needle = query.toLower();
    const QString haystack = text.toLower();
    if (needle.isEmpty()) return 1;

    qsizetype query_pos = 0;
    // Starting at -1 makes a match at index 0 count as consecutive, so it earns both bonuses.
    qsizetype previous_match = -1;
    int score = 0;
    for (qsizetype i = 0; i < haystack.size() && query_pos < needle.size(); ++i) {
        if (haystack[i] != needle[query_pos]) continue;
        score += 10;
        if (previous_match == i - 1) score += 5;
        if (i == 0 || separators.contains(haystack[i - 1])) score += 3;
        previous_match = i;
        ++query_pos;
    }
    return query_pos == needle.size() ? score : 0;
}

std::vector<int> rank_palette_items(const QList<PaletteItem>& items, const QString& query, int limit) {
    struct Scored {
        int index;
        int score;
    };
    std::vector<Scored> scored;
    scored.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        if (query.isEmpty()) {
            scored.push_back({i, 1});
            continue;
        }
        int score = fuzzy_score(query, items[i].title);
        // A title match scores at least 10 per query character, a halved subtitle match at most 18
        // / 2 = 9, so titles rank above subtitles.
        if (score == 0 && !items[i].subtitle.isEmpty()) score = fuzzy_score(query, items[i].subtitle) / 2;
        if (score > 0) scored.push_back({i, score});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    // Cut after the sort, so the best entries stay; a negative limit keeps them all.
    if (limit >= 0 && scored.size() > static_cast<size_t>(limit)) scored.resize(limit);

    std::vector<int> order;
    order.reserve(scored.size());
    for (const Scored& entry : scored) order.push_back(entry.index);
    return order;
}

QString palette_row_text(const PaletteItem& item) {
    QString text = item.title;
    if (!item.subtitle.isEmpty()) text += QStringLiteral("  —  ") + item.subtitle;
    if (!item.category.isEmpty()) text = QStringLiteral("[%1]  ").arg(item.category) + text;
    return text;
}

CommandPalette::CommandPalette(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::Popup);
    setFixedSize(PALETTE_WIDTH, PALETTE_HEIGHT);
    // A QWidget subclass does not paint a style sheet's background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    ThemeFollower::set_style_sheet(this, [] {
        return QStringLiteral("marivelt--CommandPalette { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(Colors::BG_SURFACE, Colors::BORDER);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 8);
    layout->setSpacing(8);

    _search = new QLineEdit(this);
    _search->setPlaceholderText(QStringLiteral("Search hosts, actions…"));
    ThemeFollower::set_style_sheet(_search, [] {
        return QStringLiteral(
                   "QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; "
                   "padding: 10px 16px; font-size: 14px; color: %3; }"
                   "QLineEdit:focus { border: 1px solid %4; }")
            .arg(Colors::BG_PRIMARY, Colors::BORDER, Colors::TEXT_PRIMARY, Colors::ACCENT);
    });
    _search->installEventFilter(this);
    layout->addWidget(_search);

    _results = new QListWidget(this);
    // A click on a row must not take the focus from the search field, whose event filter handles
    // the keys.
    _results->setFocusPolicy(Qt::NoFocus);
    ThemeFollower::set_style_sheet(_results, [] {
        return QStringLiteral(
                   "QListWidget { background: transparent; border: none; outline: none; }"
                   "QListWidget::item { padding: 8px 12px; border-radius: 6px; color: %1; }"
                   "QListWidget::item:selected, QListWidget::item:hover { background: %2; "
                   "color: %1; }")
            .arg(Colors::TEXT_PRIMARY, Colors::BG_HOVER);
    });
    layout->addWidget(_results);

    auto* hint = new QLabel(QStringLiteral("↑↓ Navigate  ↵ Open  Esc Close"), this);
    hint->setObjectName(QStringLiteral("palette_hint"));
    hint->setAlignment(Qt::AlignCenter);
    ThemeFollower::set_style_sheet(hint, [] {
        return QStringLiteral("font-size: 11px; color: %1; background: transparent; padding: 4px;").arg(quiet_text());
    });
    layout->addWidget(hint);

    connect(_search, &QLineEdit::textChanged, this, [this] { refresh_results(); });
    connect(_results, &QListWidget::itemActivated, this, [this](QListWidgetItem* row) { activate_row(row); });
}

void CommandPalette::set_items(const QList<PaletteItem>& items) {
    _items = items;
    refresh_results();
}

void CommandPalette::show_palette() {
    if (QWidget* owner = parentWidget()) {
        // A pop-up is a window of its own, so move() needs global coordinates. Over an owner of
        // 1200 by 700 it lands at x = 300, y = 100; over one 500 high, 33 is raised to 80.
        const QPoint origin = owner->mapToGlobal(QPoint(0, 0));
        const int x = (owner->width() - width()) / 2;
        const int y = std::max(80, (owner->height() - height()) / 3);
        move(origin + QPoint(x, y));
    }
    show();
    // Without the block, clearing a non-empty field would rebuild the list through textChanged and
    // again below.
    const bool was_blocked = _search->blockSignals(true);
    _search->clear();
    _search->blockSignals(was_blocked);
    _search->setFocus();
    refresh_results();
}

void CommandPalette::refresh_results() {
    _results->clear();
    for (int index : rank_palette_items(_items, _search->text())) {
        auto* row = new QListWidgetItem(palette_row_text(_items[index]), _results);
        row->setData(ITEM_INDEX_ROLE, index);
    }
    if (_results->count() > 0) _results->setCurrentRow(0);
}

void CommandPalette::activate_row(QListWidgetItem* row) {
    if (!row) return;
    bool ok = false;
    const int index = row->data(ITEM_INDEX_ROLE).toInt(&ok);
    // Guards against a row whose index no longer fits _items.
    if (!ok || index < 0 || index >= _items.size()) return;
    // A copy: the action may hand the palette new items while it runs.
    const PaletteItem item = _items[index];
    // Hidden before the action runs, so the pop-up is out of the way of whatever the action opens.
    hide();
    if (item.action) item.action();
    command_palette_log.debug("Palette entry activated");
    Q_EMIT item_activated(item);
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _search && event->type() == QEvent::KeyPress) {
        auto* key_event = static_cast<QKeyEvent*>(event);
        switch (key_event->key()) {
            case Qt::Key_Escape:
                hide();
                Q_EMIT closed();
                return true;
            case Qt::Key_Up:
            case Qt::Key_Down:
                // The list has no focus and would not get the arrow keys by itself. sendEvent()
                // delivers at once and leaves the event's ownership alone.
                QApplication::sendEvent(_results, key_event);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // With no results the current item is null, which activate_row() ignores; the key
                // is consumed all the same.
                activate_row(_results->currentItem());
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace marivelt
