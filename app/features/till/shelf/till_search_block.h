#pragma once
// The search block above the category strip: the till's search row, and
// in typing mode, when the keyboard status has a help text and no soft
// keyboard covers the window, a help line with a button to the keyboard
// settings. The desktop status never has a help text.

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class KeyboardInsetSource;
class TillSearch;
class TillSearchRow;

class TillSearchBlock : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kKeyboardSettingsLabel = "เปิดตั้งค่าคีย์บอร์ด";

    // customPrice: the page's custom price dialog, for the row's button.
    TillSearchBlock(platform::EngineContext& ctx, TillSearch& search,
                    std::function<void()> customPrice, QWidget* parent = nullptr);
    ~TillSearchBlock() override;

    TillSearchRow* searchRow() const { return row_; }
    // The help line while it shows, else null.
    QWidget* helpLine() const;
    // Shows or hides the help line from the search's state now.
    void refreshHelpLine();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    platform::EngineContext& ctx_;
    TillSearch& search_;
    TillSearchRow* row_ = nullptr;
    QWidget* help_ = nullptr;
    QLabel* helpText_ = nullptr;
    KeyboardInsetSource* insets_ = nullptr;
};

}  // namespace korvanta
