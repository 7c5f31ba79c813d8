#include "ui/sftp/transfers/transfer_row_delegate.h"

#include "ui/themes/interface_font.h"
#include "ui/widgets/text_width.h"

#include <QFont>
#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

struct SizeReset {
    ~SizeReset() { InterfaceFont::set_size(0); }
};

QFont row_font(int pixels) {
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(pixels);
    return font;
}

// The status and Cancel texts at every interface size, in a row of a wide queue: each has room
// for its whole text.
TEST(TransferRowDelegate, StatusAndCancelHoldTheirTextsAtEverySize) {
    SizeReset reset;
    for (const int size : {13, 16, 20}) {
        InterfaceFont::set_size(size);
        const QRect row(0, 0, 1200, InterfaceFont::pixels(TransferRowDelegate::ROW_HEIGHT));
        const QFont font = row_font(size);
        for (const QString& status : {QStringLiteral("Queued"), QStringLiteral("Transferring"), QStringLiteral("Done"),
                                      QStringLiteral("Cancelled")})
            EXPECT_LE(text_width(font, status), TransferRowDelegate::status_rect(row, font).width())
                << status.toStdString() << " at " << size << " px";
        // The button's frame keeps a few pixels on each side of its text.
        EXPECT_LE(text_width(font, QStringLiteral("Cancel")) + 8, TransferRowDelegate::button_rect(row).width())
            << size << " px";
    }
}

// A pace whose width is a fraction above a whole pixel is laid out whole while the row has room.
TEST(TransferRowDelegate, ThePaceGetsItsWholeWidthWhileTheRowHasRoom) {
    SizeReset reset;
    InterfaceFont::set_size(20);
    const QRect row(0, 0, 1200, InterfaceFont::pixels(TransferRowDelegate::ROW_HEIGHT));
    const QString rate = QStringLiteral("225 MB/s · 0:01 left");
    for (int pixels = 12; pixels <= 20; ++pixels) {
        const QFont font = row_font(pixels);
        const double advance = QFontMetricsF(font).horizontalAdvance(rate);
        EXPECT_GE(TransferRowDelegate::rate_rect(row, font, rate).width(), advance) << pixels << " px";
    }
}

}  // namespace
