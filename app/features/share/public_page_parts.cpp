/*
 * Builds plain-text labels and the centred scroll column as unparented widgets, so whoever calls
 * these helpers has to give the result a parent or a layout that will own it.
 */
#include "app/features/share/public_page_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

QLabel* publicPlainLabel(const QString& text, const char* name, const PosTextStyle& style,
                         Qt::Alignment align) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(align);
    style.applyTo(label);
    return label;
}

QScrollArea* publicCentredScroll(QWidget* column) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    // The factors share the width 1:100:1, so 408 px gives the column 400 until its maximum width
    // caps it; the side stretches then split the rest evenly.
    row->addStretch(1);
    row->addWidget(column, 100);
    row->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                       "{ background: transparent; }"));
    scroll->setWidget(content);
    return scroll;
}

}  // namespace korvanta
