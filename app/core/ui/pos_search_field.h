#pragma once
// The search field of the list pages: the hint as placeholder and accessible
// name, the control height and a leading magnifier.

class QLineEdit;
class QString;
class QWidget;

namespace korvanta {

QLineEdit* posSearchField(const QString& objectName, const QString& hint, QWidget* parent,
                          bool clearButton = true);

}  // namespace korvanta
