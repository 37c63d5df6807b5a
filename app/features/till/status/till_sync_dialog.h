#pragma once
// The dialog that shows the detail text of an incomplete manual sync.

#include <QDialog>

namespace korvanta {

class TillSyncDetailDialog : public QDialog {
public:
    explicit TillSyncDetailDialog(const QString& detail, QWidget* parent = nullptr);
};

}  // namespace korvanta
