#pragma once
// The keyboards the customer display offers for a transfer's account name;
// the till sends them with each entry request and the display draws them.

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace korvanta {

// "TH", "TH2", "EN", "EN2", "123", three rows of keys each.
const QList<std::pair<QString, QStringList>>& transferNameKeyboard();

}  // namespace korvanta
