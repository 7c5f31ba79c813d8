#pragma once

#include "core/records/snippet_manager.h"
#include "ui/vault/list_test_support.h"
#include "ui/vault/snippets/snippet_drop.h"
#include "ui/vault/snippets/snippet_list_model.h"
#include "ui/vault/snippets/snippet_list_view.h"
#include "ui/vault/snippets/snippet_rows_view.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace marivelt::test {

// A snippet manager on a fresh database file, with helpers to store snippets and packages.
struct SnippetServices : VaultListDatabase {
    std::unique_ptr<SnippetManager> snippets;

    void SetUp() override {
        VaultListDatabase::SetUp();
        snippets = std::make_unique<SnippetManager>(db);
    }

    std::int64_t add_snippet(const QString& name, int sort_order = 0, const QString& script = {},
                             std::optional<std::int64_t> package = std::nullopt, QStringList tags = {}) {
        Snippet snippet;
        snippet.name = name;
        snippet.script = script.isEmpty() ? QStringLiteral("echo ") + name : script;
        snippet.sort_order = sort_order;
        snippet.package_id = package;
        snippet.tags = std::move(tags);
        return snippets->create_snippet(snippet);
    }

    std::int64_t add_package(const QString& name) {
        SnippetPackage package;
        package.name = name;
        return snippets->create_package(package);
    }

    QStringList stored_names(const QString& search = {}) {
        QStringList names;
        for (const Snippet& snippet : snippets->list_snippets(1, std::nullopt, search)) names << snippet.name;
        return names;
    }
};

inline QStringList shown_names(const SnippetListModel& model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) names << model.snippet(row).name;
    return names;
}

// Delivers a drop with `payload` under the snippet type at a point of the rows' viewport;
// gives whether the rows took it.
inline bool drop_snippet(SnippetRowsView& rows, const QPoint& pos, const QByteArray& payload) {
    OfferedDrag drag(SNIPPET_ID_MIME, payload);
    return drag.enter(rows.viewport(), pos) && drag.drop(rows.viewport(), pos);
}

inline QRect row_rect(SnippetRowsView& rows, int row) {
    return rows.visualRect(rows.model()->index(row, 0));
}

inline QStringList action_texts(const QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

inline QAction* action_named(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
    }
    ADD_FAILURE() << "no menu entry " << text.toStdString();
    return nullptr;
}

inline QPushButton* button_named(QWidget* parent, const QString& text) {
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

}  // namespace marivelt::test
