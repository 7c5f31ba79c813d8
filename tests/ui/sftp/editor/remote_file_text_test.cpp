/*
 * Checks how file bytes become editor text and turn back into bytes, with no server or widget
 * involved. The constructor picks the encoding and the line ending, and encode() reverses the
 * decoding. bytes_for() depends on the baseline given by set_document_baseline() and later by
 * saved(): text equal to it gives back the exact bytes, other text is written anew.
 */
#include "ui/sftp/editor/remote_file_text.h"

#include "utils/errors.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using Encoding = RemoteFileText::Encoding;

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    Encoding encoding;
    qsizetype characters;
};

// Qt's lenient UTF-8 decoding would turn each of the refused ones into U+FFFD and lose bytes.
TEST(RemoteFileTextTest, DecodesStrictUtf8ElseLatin1) {
    // characters counts UTF-16 units: the first row has 10 bytes but 6 characters, while a Latin-1
    // row has one per byte.
    const DecodeCase cases[] = {
        {"plain utf-8", QByteArray("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87"), Encoding::utf8, 6},
        {"byte-order mark kept", QByteArray("\xef\xbb\xbfhi"), Encoding::utf8, 3},
        {"single E9", QByteArray("\xe9"), Encoding::latin1, 1},
        {"sequence cut at the end", QByteArray("ok\xc3"), Encoding::latin1, 3},
        {"overlong slash", QByteArray("a\xc0\xaf"), Encoding::latin1, 3},
        {"encoded surrogate", QByteArray("\xed\xa0\x80"), Encoding::latin1, 3},
        {"beyond U+10FFFF", QByteArray("\xf4\x90\x80\x80"), Encoding::latin1, 4},
        {"empty", QByteArray(), Encoding::utf8, 0},
    };
    for (const DecodeCase& c : cases) {
        const RemoteFileText file(c.bytes);
        EXPECT_EQ(file.encoding(), c.encoding) << c.name;
        EXPECT_EQ(file.text().size(), c.characters) << c.name;
        EXPECT_EQ(RemoteFileText::encode(file.text(), file.encoding()), c.bytes) << c.name;
    }
    EXPECT_EQ(RemoteFileText(QByteArray("\xef\xbb\xbfhi")).text().at(0), QChar(0xFEFF));
}

TEST(RemoteFileTextTest, FirstLineEndingIsKept) {
    // Later endings of another kind do not matter, and bytes without any ending, empty ones
    // included, fall back to \n.
    const std::pair<QByteArray, QString> cases[] = {
        {"a\r\nb\nc\r", "\r\n"}, {"a\rb\r\n", "\r"}, {"a\nb\r\n", "\n"}, {"a\r", "\r"}, {"abc", "\n"}, {"", "\n"},
    };
    for (const auto& [bytes, ending] : cases) EXPECT_EQ(RemoteFileText(bytes).line_ending(), ending) << bytes.data();
}

TEST(RemoteFileTextTest, EditedTextTakesTheFileEndingAndKeepsNoBreakSpaces) {
    RemoteFileText file(QByteArray("a\xc2\xa0=1\r\nb=2\n"));
    // U+2029 stands for both kinds of line break here, so the text alone no longer tells \r\n from
    // \n.
    const QString loaded = QString::fromUtf8("a\xc2\xa0=1\u2029b=2\u2029");
    file.set_document_baseline(loaded);
    EXPECT_EQ(file.bytes_for(loaded), QByteArray("a\xc2\xa0=1\r\nb=2\n"));
    const QString edited = loaded + "c=3";
    // The \n after b=2 survived while the text was unchanged; one edit turns it into the file's
    // first ending, \r\n.
    EXPECT_EQ(file.bytes_for(edited), QByteArray("a\xc2\xa0=1\r\nb=2\r\nc=3"));
    file.saved(edited, file.bytes_for(edited));
    EXPECT_EQ(file.bytes_for(edited), QByteArray("a\xc2\xa0=1\r\nb=2\r\nc=3"));
}

TEST(RemoteFileTextTest, CharactersTheEncodingCannotHoldAreRefused) {
    try {
        RemoteFileText::encode(QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"), Encoding::latin1);
        FAIL() << "a euro sign was written as Latin-1";
    } catch (const InvalidArgumentError& error) {
        // Positions count from 0: c, a, f, é and the space take 0 to 4.
        EXPECT_STREQ(error.what(), "Character U+20AC at position 5 cannot be written in Latin-1");
    }
    QString unpaired = QStringLiteral("a");
    // Half a surrogate pair has no UTF-8 form; the full pair below becomes one four-byte sequence.
    unpaired += QChar(0xD800);
    EXPECT_THROW(RemoteFileText::encode(unpaired, Encoding::utf8), InvalidArgumentError);
    EXPECT_EQ(RemoteFileText::encode(QString::fromUtf8("\xf0\x9f\x98\x80"), Encoding::utf8),
              QByteArray("\xf0\x9f\x98\x80"));
}

}  // namespace
}  // namespace marivelt
