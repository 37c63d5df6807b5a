#pragma once
// Parts the public pages share: labels that never read markup and the centred
// scrolling column they are laid out in.

#include <QString>
#include <Qt>

class QLabel;
class QScrollArea;
class QWidget;

namespace korvanta {

struct PosTextStyle;

// A wrapping label whose text is always plain: names and messages on these
// pages come from outside.
QLabel* publicPlainLabel(const QString& text, const char* name, const PosTextStyle& style,
                         Qt::Alignment align = Qt::AlignHCenter);

// A frameless scroll area on a transparent ground holding column centred
// (the column keeps its own maximum width); it never scrolls sideways.
QScrollArea* publicCentredScroll(QWidget* column);

}  // namespace korvanta
