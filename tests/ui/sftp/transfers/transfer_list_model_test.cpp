/*
 * Drives a TransferListModel through scripted and random state changes and compares its rows after
 * every step with an order worked out separately. The fixture keeps its own record, the ids in the
 * order they were added and a state for each, and expected_order() sorts that record afresh.
 * SignalMirror builds a second list purely from the model's signals, so a right order announced by
 * a wrong signal still fails. add(), set() and clear() change model and record together, and
 * check() then compares all three.
 */
#include "ui/sftp/transfers/transfer_list_model.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace marivelt {
namespace {

using State = TransferItem::State;

// The rows as a view knows them, kept only from the model's signals: what a list view would show.
class SignalMirror {
public:
    // Starts empty and copies no rows, so it has to be attached while the model is still empty.
    // Nothing listens to rowsRemoved: the model must announce a clear as a reset, or the mirror
    // keeps the ended rows and check() fails.
    explicit SignalMirror(const TransferListModel& model) : _model(model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &_context,
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row) _ids.insert(row, _model.at(row).id);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &_context,
                         [this](const QModelIndex&, int start, int end, const QModelIndex&, int destination) {
                             // An ASSERT in here leaves just the lambda; the test's loop notices
                             // it through HasFatalFailure().
                             ASSERT_EQ(start, end);
                             // Qt counts the destination as before the move, while QList::move()
                             // wants the final index, so a move down needs one less. When b ends
                             // among a, b, c, d, it goes from row 1 to destination 3 and lands at
                             // index 2: a, c, b, d.
                             _ids.move(start, destination > start ? destination - 1 : destination);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &_context, [this] {
            _ids.clear();
            for (int row = 0; row < _model.rowCount(); ++row) _ids << _model.at(row).id;
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &_context,
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             ASSERT_EQ(first.row(), last.row());
                             // The changed row is where the view has it: it repaints the right one.
                             ASSERT_LT(first.row(), _ids.size());
                             EXPECT_EQ(_ids[first.row()], _model.at(first.row()).id);
                         });
    }
    const QStringList& ids() const { return _ids; }

private:
    const TransferListModel& _model;
    // Receiver of the connections: they end with it, so the lambdas cannot run once the mirror is
    // gone.
    QObject _context;
    QStringList _ids;
};

// The order the list must have: running, waiting, ended, each by age.
QStringList expected_order(const QStringList& added, const QHash<QString, State>& states) {
    const auto part = [&](const QString& id) {
        const State state = states.value(id);
        return state == State::transferring ? 0 : state == State::queued ? 1 : 2;
    };
    QStringList order = added;
    // Only a stable sort will do: rows of the same part must stay in the order they were added,
    // which is their age.
    std::stable_sort(order.begin(), order.end(), [&](const QString& a, const QString& b) { return part(a) < part(b); });
    return order;
}

QStringList listed(const TransferListModel& model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row) ids << model.at(row).id;
    return ids;
}

class TransferListModelTest : public ::testing::Test {
protected:
    void add(const QString& id) {
        TransferItem item;
        item.id = id;
        item.name = id;
        model.append(std::move(item));
        added << id;
        states[id] = State::queued;
    }
    void set(const QString& id, State state) {
        ASSERT_TRUE(model.update(id, [state](TransferItem& row) { row.state = state; }));
        states[id] = state;
    }
    // Drops the ended ids from the record as well, keeping the order of the rest.
    void clear() {
        model.remove_finished();
        QStringList kept;
        for (const QString& id : added) {
            const State state = states.value(id);
            if (state == State::queued || state == State::transferring) {
                kept << id;
            } else {
                states.remove(id);
            }
        }
        added = kept;
    }
    void check(const QString& step) {
        const QStringList expected = expected_order(added, states);
        ASSERT_EQ(listed(model), expected) << step.toStdString();
        ASSERT_EQ(mirror.ids(), expected) << "as the signals told it, after " << step.toStdString();
        for (const QString& id : added) {
            ASSERT_NE(model.find(id), nullptr) << id.toStdString();
            EXPECT_EQ(model.find(id)->state, states.value(id)) << id.toStdString();
        }
    }

    // Declared first because the tester and the mirror are built on it and must be destroyed
    // before it.
    TransferListModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    SignalMirror mirror{model};
    QStringList added;
    QHash<QString, State> states;
};

TEST_F(TransferListModelTest, StateChangesKeepRunningWaitingEndedByAgeAndSignalEachMove) {
    struct Step {
        const char* id;  // "+" adds the row, "clear" removes the ended ones
        State state;
    };
    const Step steps[] = {
        {"+a", State::queued},      {"+b", State::queued},      {"+c", State::queued},
        {"+d", State::queued},      {"b", State::transferring},  // a waiting row starts ahead of an older one
        {"a", State::transferring},                              // the older running one goes first
        {"d", State::cancelled},                                 // cancelled while waiting: last, the only ended row
        {"b", State::done},                                      // ends before d by age, though it ended later
        {"+e", State::queued},  // a new row goes behind the waiting ones, before the ended
        {"c", State::transferring}, {"a", State::failed},       {"c", State::done},
        {"e", State::transferring}, {"e", State::transferring},  // no change of place
        {"clear", State::queued},                                // only e is left
        {"+f", State::queued},      {"f", State::transferring}, {"e", State::done},
        {"f", State::cancelled},    {"clear", State::queued},   {"+g", State::queued},
    };
    for (const Step& step : steps) {
        const QString id = QString::fromLatin1(step.id);
        if (id == QStringLiteral("clear")) {
            clear();
        } else if (id.startsWith('+')) {
            add(id.mid(1));
        } else {
            set(id, step.state);
        }
        check(id);
        // A fatal assertion in set() or check() returns just from that helper, so the loop has to
        // stop itself.
        if (HasFatalFailure()) return;
    }
}

TEST_F(TransferListModelTest, ALongRandomRunStaysInOrder) {
    // Far more rows than the order's first trees hold, so they grow along the way.
    QRandomGenerator random(64);
    // Counts up without reuse, so a cleared id never comes back. The seed above is fixed, so a
    // failure repeats at the same step.
    int next = 0;
    for (int step = 0; step < 4000; ++step) {
        // Draws 0 to 3 add a row, as does any draw when nothing is live. A 9 clears if the step is
        // a multiple of 7. Otherwise a random live row changes: a queued one starts on 4 to 6 and
        // ends on 7 to 9, a running one ends whatever the draw.
        const int choice = random.bounded(10);
        QStringList live;
        for (const QString& id : added) {
            if (states.value(id) == State::queued || states.value(id) == State::transferring) live << id;
        }
        if (choice < 4 || live.isEmpty()) {
            add(QStringLiteral("t%1").arg(next++));
        } else if (choice == 9 && step % 7 == 0) {
            clear();
        } else {
            const QString id = live[random.bounded(live.size())];
            const State state = states.value(id) == State::queued && choice < 7
                                    ? State::transferring
                                    : std::array{State::done, State::cancelled, State::failed}[random.bounded(3)];
            set(id, state);
        }
        check(QStringLiteral("step %1").arg(step));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace marivelt
