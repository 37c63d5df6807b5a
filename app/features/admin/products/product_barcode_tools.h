#pragma once
// The buttons under the editor's barcode field: make an in-store code, scan
// one, and fill the product from the central catalog.

#include <QWidget>
#include <functional>

namespace korvanta {

class PosButton;

struct BarcodeToolActions {
    std::function<void()> generate;
    std::function<void()> scan;
    std::function<void()> lookup;
};

class BarcodeTools : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 48;

    explicit BarcodeTools(BarcodeToolActions actions, QWidget* parent = nullptr);

    // Only making a code waits for a running save or delete.
    void setBusy(bool busy);

private:
    PosButton* generate_ = nullptr;
};

}  // namespace korvanta
