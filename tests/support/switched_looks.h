#pragma once

#include "base/constants.h"
#include "ui/themes/theme_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QIcon>
#include <QImage>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace marivelt::testing {

// The application's way to a theme: the colours first, then the style sheet, which re-runs
// the sheets and colours widgets keep.
inline void apply_look(const QString& palette, const QString& theme) {
    Colors::apply_palette(palette, theme);
    ThemeManager().apply_theme(*qApp, theme, QStringLiteral("Inter"), 13);
}

// Later tests find the default colours and no application sheet.
struct LookRestore {
    ~LookRestore() {
        qApp->setStyleSheet(QString());
        Colors::apply_palette(QStringLiteral("amber"), QStringLiteral("dark"));
    }
};

// The looks a widget tree sets for itself, widget by widget in a fixed order: each widget's
// own sheet and the picture of a button's icon.
inline QStringList own_looks(QWidget* root) {
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    QStringList looks;
    for (QWidget* widget : widgets) {
        QString look = QString::fromLatin1(widget->metaObject()->className()) + ' ' + widget->objectName() + ": " +
                       widget->styleSheet();
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->icon().isNull()) {
            const QImage picture = button->icon().pixmap(button->iconSize()).toImage();
            look += QStringLiteral(" icon ") +
                    QString::fromLatin1(
                        QCryptographicHash::hash(
                            QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes()),
                            QCryptographicHash::Sha1)
                            .toHex());
        }
        looks << look;
    }
    return looks;
}

// The looks of a widget built by `open` in the first theme and switched live to the second, of
// one built in the second from the start, and of one built in the first and left there.
struct SwitchedLooks {
    QStringList switched;
    QStringList fresh;
    QStringList before;
};

inline SwitchedLooks looks_across_a_switch(const std::function<QWidget*()>& open, const QString& palette,
                                           const QString& from, const QString& to) {
    SwitchedLooks result;
    apply_look(palette, from);
    std::unique_ptr<QWidget> switched(open());
    result.before = own_looks(switched.get());
    apply_look(palette, to);
    result.switched = own_looks(switched.get());
    std::unique_ptr<QWidget> fresh(open());
    result.fresh = own_looks(fresh.get());
    return result;
}

}  // namespace marivelt::testing
