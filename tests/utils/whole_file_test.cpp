#include "utils/whole_file.h"

#include "utils/errors.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace marivelt::testing {
namespace {

QByteArray patterned(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    return bytes;
}

// From an empty file to blocks of many large pages that start and end off a page edge:
// every byte comes back in its place.
TEST(WholeFile, ReadsEveryByteOfFilesSmallAndLarge) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(70000), qsizetype(4 * 1024 * 1024 - 1),
                                 qsizetype(9 * 1024 * 1024 + 4097)}) {
        SCOPED_TRACE(size);
        const QByteArray written = patterned(size);
        const QString path = dir.filePath(QStringLiteral("file"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(written), size);
        file.close();
        const QByteArray read = read_whole_file(path);
        ASSERT_EQ(read.size(), size);
        EXPECT_TRUE(read == written);
    }
}

TEST(WholeFile, AMissingFileIsAnError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_THROW(read_whole_file(dir.filePath(QStringLiteral("absent"))), IoError);
}

}  // namespace
}  // namespace marivelt::testing
