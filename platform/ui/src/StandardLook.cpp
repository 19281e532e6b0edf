/*
 * Sets Qt's Fusion style application-wide, then that style's own palette once qApp exists.
 */
#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "platform/uiapp.h"

void UiUseStandardLook()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (qApp) QApplication::setPalette(QApplication::style()->standardPalette());
}
