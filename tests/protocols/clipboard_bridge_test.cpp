/*
 * Checks how ClipboardBridge moves text between the process-wide Qt clipboard and a remote
 * session, with a RecordingConnection in place of a real server. A local copy goes through the
 * clipboard to the bridge and ends up in the connection's recorded lists, while deliver_clipboard
 * plays the server and drives the opposite path. The recorder's offered list also holds texts the
 * connection refused, whereas sent holds those it accepted, so tests for silence look at offered.
 * Assertions follow each copy without waiting, so they rely on clipboard changes reaching the
 * bridge synchronously.
 */
#include "protocols/clipboard_bridge.h"

#include "base/config.h"
#include "protocols/clipboard_settings.h"
#include "protocols/vnc/recording_connection.h"
#include "ui/vault/secrets/secret_clipboard.h"
#include "utils/worker_pool.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using test::RecordingConnection;

// The clipboard is shared by the whole process, so it is emptied before and after each test to
// keep one test's text from influencing the next.
class ClipboardBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { clipboard()->clear(); }
    void TearDown() override { clipboard()->clear(); }

    static QClipboard* clipboard() { return QGuiApplication::clipboard(); }
    static void copy(const QString& text) { clipboard()->setText(text); }

    // Each call increments the counter first, so the first config reads 1.json and uses data1, the
    // second 2.json and data2. Separate paths keep two configs within one test from seeing each
    // other's state.
    std::unique_ptr<ConfigManager> config_with(const QByteArray& defaults) {
        const QString name = QString::number(++_configs);
        QFile file(_dir.filePath(name + ".json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(defaults);
        file.close();
        return std::make_unique<ConfigManager>(_dir.filePath("data" + name), file.fileName());
    }

    QTemporaryDir _dir;
    int _configs = 0;
    // Must stay declared before _connection, whose initializer takes it; members are destroyed in
    // reverse order, so the pool also outlives the connection.
    WorkerPool _workers;
    RecordingConnection _connection{_workers};
};

TEST_F(ClipboardBridgeTest, EachNewLocalTextIsSentOnce) {
    ClipboardBridge bridge(&_connection, "vnc");
    copy("first");
    copy("first");
    copy("second");
    // Repeats are judged against the latest text only, not a history: "first" goes out again
    // because "second" came between.
    copy("first");
    EXPECT_EQ(_connection.sent, QStringList({"first", "second", "first"}));
}

TEST_F(ClipboardBridgeTest, TextsAboveTheLimitAreNotSent) {
    ClipboardBridge bridge(&_connection, "vnc");
    EXPECT_EQ(bridge.text_limit(), 512000);
    EXPECT_EQ(_connection.cut_text_limit(), 512000u);
    struct Case {
        const char* name;
        QString text;
        bool sent;
    };
    // The limit counts UTF-8 bytes, not characters: 300000 characters of two bytes make 600000 and
    // are held back, although 300000 alone is below 512000. Each case uses a different letter so
    // that none can be skipped as a repeat of the one before.
    const std::vector<Case> cases = {
        {"exactly the limit", QString(512000, u'a'), true},
        {"one byte more", QString(512001, u'b'), false},
        {"600000 bytes of two-byte characters", QString(300000, QChar(0x00E9)), false},
        {"400000 bytes of two-byte characters", QString(200000, QChar(0x0142)), true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        _connection.sent.clear();
        copy(item.text);
        EXPECT_EQ(_connection.sent.size(), item.sent ? 1 : 0);
    }
}

TEST_F(ClipboardBridgeTest, ACopyMarkedSecretStaysOnThisMachine) {
    RecordingConnection second(_workers);
    ClipboardBridge first_bridge(&_connection, "vnc");
    ClipboardBridge second_bridge(&second, "vnc");
    copy_secret_to_clipboard("hunter2", SECRET_CLIPBOARD_CLEAR_MS);
    // Without the secret really on the clipboard, the empty offered lists below would prove
    // nothing.
    ASSERT_EQ(clipboard()->text(), "hunter2");
    EXPECT_TRUE(_connection.offered.isEmpty());
    EXPECT_TRUE(second.offered.isEmpty());

    copy("hunter2");  // the same text copied plainly by the user is theirs to share
    // Holding back the secret must not record it as already sent, or this equal plain text would
    // be dropped as a repeat.
    EXPECT_EQ(_connection.sent, QStringList({"hunter2"}));
    EXPECT_EQ(second.sent, QStringList({"hunter2"}));
}

TEST_F(ClipboardBridgeTest, RemoteTextLandsOnTheClipboardAndIsNotSentBack) {
    ClipboardBridge bridge(&_connection, "vnc");
    _connection.deliver_clipboard("from the server");
    EXPECT_EQ(clipboard()->text(), "from the server");
    EXPECT_TRUE(_connection.offered.isEmpty());
}

TEST_F(ClipboardBridgeTest, ServerEchoOfTheTextJustSentLeavesTheClipboardAlone) {
    ClipboardBridge bridge(&_connection, "vnc");
    copy("mine");
    auto* image_only = new QMimeData;  // another program copies a picture meanwhile
    image_only->setImageData(QImage(2, 2, QImage::Format_RGB32));
    // The clipboard takes ownership of the mime data. The picture also makes the echo observable:
    // if "mine" were still there, writing it again would look the same as leaving it alone.
    clipboard()->setMimeData(image_only);
    _connection.deliver_clipboard("mine");
    EXPECT_FALSE(clipboard()->mimeData()->hasText());
    EXPECT_EQ(_connection.sent, QStringList({"mine"}));
}

TEST_F(ClipboardBridgeTest, OnlyTheImmediateEchoIsSuppressed) {
    struct Step {
        bool remote;  // the server sends the text; else the user copies it here
        QString text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QStringList sent;
        QString clipboard;
    };
    // In the first case X arrives, Y is sent, and X is then sent because Y has replaced it as the
    // latest text. In the second, the server's A is applied since B came after the A sent from
    // here, yet it is not sent back.
    const std::vector<Case> cases = {
        {"a remote text copied again here after another one is sent",
         {{true, "X"}, {false, "Y"}, {false, "X"}},
         {"Y", "X"},
         "X"},
        {"a local text copied again remotely after the server sent another one",
         {{false, "A"}, {true, "B"}, {true, "A"}},
         {"A"},
         "A"},
        {"the server's echo of the text just sent", {{false, "A"}, {true, "A"}, {false, "A"}}, {"A"}, "A"},
        {"the text just received copied here again", {{true, "B"}, {false, "B"}}, {}, "B"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Clearing comes before the bridge exists, and each case gets its own connection and
        // bridge, so no remembered text carries over.
        clipboard()->clear();
        RecordingConnection connection(_workers);
        ClipboardBridge bridge(&connection, "vnc");
        for (const Step& step : item.steps) {
            if (step.remote) {
                connection.deliver_clipboard(step.text);
            } else {
                copy(step.text);
            }
        }
        EXPECT_EQ(connection.sent, item.sent);
        EXPECT_EQ(clipboard()->text(), item.clipboard);
    }
}

TEST_F(ClipboardBridgeTest, AnEmptyRemoteTextLeavesTheClipboardAlone) {
    ClipboardBridge bridge(&_connection, "vnc");
    copy("kept");
    _connection.deliver_clipboard("");
    EXPECT_EQ(clipboard()->text(), "kept");
    EXPECT_EQ(_connection.sent, QStringList({"kept"}));
}

TEST_F(ClipboardBridgeTest, TextFromOneSessionReachesTheOtherOnly) {
    RecordingConnection second(_workers);
    ClipboardBridge first_bridge(&_connection, "vnc");
    ClipboardBridge second_bridge(&second, "vnc");
    // The first bridge writes this text to the shared clipboard, where the second bridge sees it
    // as a local copy and forwards it.
    _connection.deliver_clipboard("from the first server");
    EXPECT_TRUE(_connection.offered.isEmpty());
    EXPECT_EQ(second.sent, QStringList({"from the first server"}));
}

TEST_F(ClipboardBridgeTest, TextDroppedByTheConnectionIsOfferedAgainWhenCopiedAgain) {
    ClipboardBridge bridge(&_connection, "vnc");
    _connection.accepts_cut_text = false;  // not connected yet
    copy("early");
    _connection.accepts_cut_text = true;
    copy("early");
    // The refused copy was not remembered as sent, so the second was offered again; this third one
    // repeats an accepted text and is not offered at all.
    copy("early");
    EXPECT_EQ(_connection.offered, QStringList({"early", "early"}));
    EXPECT_EQ(_connection.sent, QStringList({"early"}));
}

TEST_F(ClipboardBridgeTest, EmptyAndNonTextContentIsIgnored) {
    ClipboardBridge bridge(&_connection, "vnc");
    copy("");
    auto* image_only = new QMimeData;
    image_only->setImageData(QImage(2, 2, QImage::Format_RGB32));
    clipboard()->setMimeData(image_only);
    EXPECT_TRUE(_connection.offered.isEmpty());
}

TEST_F(ClipboardBridgeTest, SettingsTurnSharingOffOrChangeTheLimit) {
    {
        const auto config = config_with(R"({"clipboard": {"enabled": false}})");
        ClipboardBridge bridge(&_connection, "vnc", clipboard_settings(*config));
        EXPECT_FALSE(bridge.is_enabled());
        copy("local");
        _connection.deliver_clipboard("remote");
        EXPECT_TRUE(_connection.offered.isEmpty());
        EXPECT_EQ(clipboard()->text(), "local");
    }
    {
        const auto config = config_with(R"({"clipboard": {"enabled": true, "text_size_limit_kb": 1}})");
        ClipboardBridge bridge(&_connection, "vnc", clipboard_settings(*config));
        // A limit of 1 KB means 1024 bytes, so 1025 is one too many and 1024 just fits. The exact
        // list below also shows that "local", still on the clipboard when this bridge is built, is
        // not sent.
        copy(QString(1025, u'x'));
        copy(QString(1024, u'y'));
        EXPECT_EQ(_connection.sent, QStringList({QString(1024, u'y')}));
        EXPECT_EQ(_connection.cut_text_limit(), 1024u);
    }
}

TEST_F(ClipboardBridgeTest, DetachedBridgePassesNothing) {
    ClipboardBridge bridge(&_connection, "vnc");
    bridge.detach();
    // A second detach must be harmless, and the bridge's destructor still runs after both.
    bridge.detach();
    copy("after detach");
    _connection.deliver_clipboard("remote after detach");
    EXPECT_TRUE(_connection.offered.isEmpty());
    EXPECT_EQ(clipboard()->text(), "after detach");
}

}  // namespace
}  // namespace marivelt
