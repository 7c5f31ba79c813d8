/*
 * Builds the whole page once, top to bottom, in the constructor: heading, logo beside name and
 * version, a divider, credit and link, the support button, then the component list and footer
 * links at the bottom. Text goes through styled_label, which hands ThemeFollower a function
 * instead of a finished style, so colours are read whenever the style is built. The page keeps no
 * pointers to its widgets, because each has the page as parent and is deleted with it. After
 * construction the only logic here is the click that opens the donation address.
 */
#include "ui/settings/about_settings.h"

#include "base/constants.h"
#include "base/install_dir.h"
#include "ui/settings/link_label.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

namespace marivelt {

namespace {

constexpr int LOGO_HEIGHT = 64;

// The logo drawn smoothly at the given height; a null pixmap when it does not load.
QPixmap logo_pixmap(int height) {
    // The file is read from the installed images folder at run time, so a missing or broken
    // logo.svg is possible and leaves the renderer invalid.
    QSvgRenderer renderer(QDir(install_path(IMAGES_DIR)).filePath(QStringLiteral("logo.svg")));
    // An empty default size is refused as well, since the scaling below would have no proportions
    // to keep.
    if (!renderer.isValid() || renderer.defaultSize().isEmpty()) return {};
    // The box is 16 times wider than high, so the height normally decides: a 200x100 drawing at
    // height 64 becomes 128x64. Only a drawing wider than 16:1 is limited by the width and comes
    // out lower than asked.
    const QSize size = renderer.defaultSize().scaled(QSize(height * 16, height), Qt::KeepAspectRatio);
    QPixmap pixmap(size);
    // A new pixmap holds undefined pixels; without this the areas the drawing leaves open would
    // show them.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter);
    return pixmap;
}

// Plain text is forced because QLabel otherwise guesses the format and could read a text with tags
// in it as rich text.
QLabel* styled_label(const QString& text, std::function<QString()> style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    ThemeFollower::set_style_sheet(label, std::move(style));
    return label;
}

}  // namespace

AboutSettings::AboutSettings(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    layout->addWidget(styled_label(
        QStringLiteral("About"),
        [] { return QStringLiteral("font-size: 18px; font-weight: 700; color: %1;").arg(Colors::TEXT_PRIMARY); },
        this));

    auto* identity = new QHBoxLayout;
    identity->setSpacing(16);
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    // With a null pixmap the label just stays empty, and the names beside it are still shown.
    logo->setPixmap(logo_pixmap(LOGO_HEIGHT));
    identity->addWidget(logo, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(styled_label(
        QString::fromUtf8(APP_NAME),
        [] { return QStringLiteral("font-size: 22px; font-weight: 700; color: %1;").arg(Colors::TEXT_PRIMARY); },
        this));
    names->addWidget(styled_label(
        QStringLiteral("Version %1").arg(QString::fromUtf8(APP_VERSION)),
        [] { return QStringLiteral("font-size: 13px; color: %1;").arg(Colors::TEXT_SECONDARY); }, this));
    // This stretch keeps name and version together at the top; the one added to the row below
    // keeps both logo and names at the left.
    names->addStretch(1);
    identity->addLayout(names);
    identity->addStretch(1);
    layout->addLayout(identity);

    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    ThemeFollower::set_style_sheet(line,
                                   [] { return QStringLiteral("background: %1; border: none;").arg(Colors::BORDER); });
    layout->addWidget(line);

    auto* credit = styled_label(
        QStringLiteral("Created with passion by %1.").arg(QString::fromUtf8(APP_AUTHOR)),
        [] { return QStringLiteral("font-size: 14px; color: %1;").arg(Colors::TEXT_PRIMARY); }, this);
    // Wrapping lets a long author name break instead of setting the minimum width of the page.
    credit->setWordWrap(true);
    layout->addWidget(credit);
    layout->addWidget(
        new LinkLabel(QString::fromUtf8(APP_AUTHOR_WEBSITE), QString::fromUtf8(APP_AUTHOR_WEBSITE), this));

    layout->addSpacing(8);
    layout->addWidget(styled_label(
        QStringLiteral("Support"),
        [] { return QStringLiteral("font-size: 14px; font-weight: 600; color: %1;").arg(Colors::TEXT_PRIMARY); },
        this));
    auto* appeal = styled_label(
        QStringLiteral("If my work has made your life easier, you can support the project:"),
        [] { return QStringLiteral("font-size: 13px; color: %1;").arg(Colors::TEXT_SECONDARY); }, this);
    appeal->setWordWrap(true);
    layout->addWidget(appeal);
    auto* support = new QPushButton(QStringLiteral("Support the project ♥"), this);
    // A dynamic property that style sheets can select on. Qt does not restyle a widget by itself
    // when such a property changes later, so it is set while the button is being built.
    support->setProperty("cssClass", QStringLiteral("primary"));
    support->setCursor(Qt::PointingHandCursor);
    InterfaceFont::fix_width(support, 220);
    connect(support, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(APP_DONATE_URL))); });
    layout->addWidget(support);

    // Takes up the spare height, which pushes the component list and the footer to the bottom
    // edge.
    layout->addStretch(1);

    auto* credits = styled_label(
        QStringLiteral("Built with Qt · libssh · OpenSSL · QCoro · SQLite · libzip"),
        [] { return QStringLiteral("font-size: 11px; color: %1;").arg(quiet_text()); }, this);
    credits->setObjectName(QStringLiteral("credits"));
    credits->setAlignment(Qt::AlignCenter);
    layout->addWidget(credits);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    // Together with the equal stretch at the end of the row, this centres the links.
    footer->addStretch(1);
    footer->addWidget(new LinkLabel(QStringLiteral("Privacy Policy"), QString::fromUtf8(APP_PRIVACY_URL), this));
    footer->addWidget(styled_label(
        QStringLiteral("|"), [] { return QStringLiteral("font-size: 13px; color: %1;").arg(quiet_text()); }, this));
    footer->addWidget(new LinkLabel(QStringLiteral("Open Source Licenses"), QString::fromUtf8(APP_LICENSES_URL), this));
    footer->addStretch(1);
    layout->addLayout(footer);
}

}  // namespace marivelt
