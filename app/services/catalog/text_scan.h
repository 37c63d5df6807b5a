#pragma once
// Substring search over long texts, for the catalog's search walk: the
// product texts of a whole shop are laid end to end in one string, so a
// needle that matches nothing is one pass over a few megabytes.

#include <QStringView>

namespace korvanta {

// The first position at or after from where needle occurs in text, or -1.
// An empty needle occurs at from. Compares UTF-16 code units exactly.
qsizetype findText(QStringView text, QStringView needle, qsizetype from = 0);

}  // namespace korvanta
