/*
 * Wraps text into a limited number of lines and shortens the last with an ellipsis. Heights, the
 * elision test and painting all go through linesOf, so what a layout measures for a width is what
 * gets drawn at it. The lines are not cached but worked out again on each call, so setters only
 * have to notify the layout or ask for a repaint.
 */
#include "app/core/ui/pos_elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

PosElidedLabel::PosElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent),
      text_(text),
      maxLines_(qMax(1, maxLines)),
      color_(PosTheme::color(PosColors::ink)) {
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, since a narrower label may need more lines.
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void PosElidedLabel::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    updateGeometry();
    update();
}

void PosElidedLabel::setMaxLines(int lines) {
    maxLines_ = qMax(1, lines);
    updateGeometry();
    update();
}

void PosElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void PosElidedLabel::setTextColor(const QColor& color) {
    color_ = color;
    update();
}

void PosElidedLabel::setMaximumTextWidth(int width) {
    maxTextWidth_ = width;
    updateGeometry();
}

void PosElidedLabel::setWholeTextUpTo(int width) {
    wholeUpTo_ = qMax(0, width);
    updateGeometry();
}

QStringList PosElidedLabel::linesOf(const QString& text, const QFont& font, int width,
                                    int maxLines) {
    QStringList lines;
    if (text.isEmpty() || width <= 0) return lines;
    const QFontMetrics fm(font);
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks inside a word when it alone is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text and is cut by elidedText. With
        // maxLines 2, the first pass adds a wrapped line and the second, at size 1, ends the loop.
        if (lines.size() == maxLines - 1) {
            lines << fm.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        // Drops the space left at the wrap point, which would shift centred or right-aligned text.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QStringList PosElidedLabel::linesFor(int width) const {
    return linesOf(text_, font(), width, maxLines_);
}

bool PosElidedLabel::isElided(int width) const {
    const QStringList lines = linesFor(width);
    return !lines.isEmpty() && lines.last().endsWith(QChar(0x2026));
}

QSize PosElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    int w = fm.horizontalAdvance(text_) + 1;
    // Zero or less means no cap.
    if (maxTextWidth_ > 0) w = qMin(w, maxTextWidth_);
    return QSize(w, heightForWidth(w));
}

QSize PosElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    const int whole = sizeHint().width();
    // With wholeUpTo_ at 240, a 150-pixel text asks for all 150 and a 400-pixel text for 240. At
    // 0, two ellipsis widths are the least.
    const int least = qMax(fm.horizontalAdvance(QChar(0x2026)) * 2, qMin(whole, wholeUpTo_));
    return QSize(qMin(least, whole), fm.height());
}

int PosElidedLabel::heightForWidth(int width) const {
    const QFontMetrics fm(font());
    // Empty text still takes one line, so the row does not collapse.
    return fm.height() * qMax<qsizetype>(1, linesFor(width).size());
}

void PosElidedLabel::changeEvent(QEvent* event) {
    // The size hints are measured with the font, so a new one makes them stale.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

void PosElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(isEnabled() ? color_ : PosTheme::color(PosColors::disabledText));
    p.setFont(font());
    const QFontMetrics fm(font());
    const QStringList lines = linesFor(width());
    const int total = fm.height() * int(lines.size());
    int y = 0;
    // Centred text taller than the widget gets a negative y and is cut evenly at top and bottom.
    // With neither flag set it starts at the top.
    if (alignment_ & Qt::AlignVCenter)
        y = (height() - total) / 2;
    else if (alignment_ & Qt::AlignBottom)
        y = height() - total;
    const Qt::Alignment h = alignment_ & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        p.drawText(QRect(0, y, width(), fm.height()), int(h | Qt::AlignVCenter), line);
        y += fm.height();
    }
}

}  // namespace korvanta
