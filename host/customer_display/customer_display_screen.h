#pragma once
// Where the customer window goes: a screen other than the cashier's, and a
// centred rectangle on it no larger than 1280 x 800.

#include <QList>
#include <QRect>
#include <optional>

namespace korvanta {

// Screens in the system's order and the main one (that of the focused
// window, else the primary; null for none). With more than one screen and a
// main one: the first listed that is not the main one, or the last when all
// are; else none.
std::optional<qsizetype> chooseCustomerDisplayScreen(const QList<const void*>& screens,
                                                     const void* main);

// 90 % of the available area, at most 1280 x 800, centred on it.
QRect customerDisplayWindowRect(QRect available);

}  // namespace korvanta
