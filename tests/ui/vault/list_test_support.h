#pragma once

#include "core/database/database.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace marivelt::test {

// A fresh, initialised database file for the tests of one vault list; the subclass builds its manager on it.
struct VaultListDatabase : ::testing::Test {
    QTemporaryDir dir;
    Database db{dir.filePath("marivelt.db")};

    void SetUp() override { db.initialize(); }
};

// Waits until the list has run its requested rebuild.
// clang-format 14 takes a requires-clause for a declaration and lays it out as one.
// clang-format off
template <typename List>
    requires requires(List& list) { list.rebuild_pending(); }
bool settle(List& list) {
    // clang-format on
    return QTest::qWaitFor([&] { return !list.rebuild_pending(); }, 10000);
}

// A drag carrying `payload` under `mime_type`, as another list or program would offer it.
struct OfferedDrag {
    OfferedDrag(const char* mime_type, const QByteArray& payload) {
        mime.setData(QString::fromLatin1(mime_type), payload);
    }

    // Enters the viewport at `pos`; gives whether the view took the drag.
    bool enter(QWidget* viewport, const QPoint& pos) {
        QDragEnterEvent event(pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        return event.isAccepted();
    }

    // Drops at `pos`; gives whether the view took the drop.
    bool drop(QWidget* viewport, const QPoint& pos) {
        QDropEvent event(QPointF(pos), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        return event.isAccepted();
    }

    QMimeData mime;
};

}  // namespace marivelt::test
