#pragma once
// The small camera button of product pickers: opens the scan page and hands
// the code read to its action. Disabled while its page is open, so a double
// press opens one page.

#include <QString>
#include <QToolButton>
#include <functional>

namespace korvanta {

class BarcodeSearchButton : public QToolButton {
    Q_OBJECT
public:
    explicit BarcodeSearchButton(std::function<void(const QString& code)> onScanned,
                                 QWidget* parent = nullptr);

    bool isBusy() const { return busy_; }
    // What a press does; nothing while a scan of this button is open.
    void scan();

private:
    void setBusy(bool busy);

    std::function<void(const QString&)> onScanned_;
    bool busy_ = false;
};

}  // namespace korvanta
