#pragma once
// The till's search box and everything that reaches the till as a code.
//
// One box serves two kinds of input. In scanner mode (the default) the box
// holds the focus without a caret or an on-screen keyboard, and the page's
// key handler hands it every printable key: a keyboard-wedge scanner types
// its code and ends it with Enter. After a tap the box is in typing mode and
// edits itself like any field. Every code, from the wedge, from Enter or
// from the camera, goes through handleScanCode, which picks a coupon, a
// member card, a product, the retired card form or quick add. Other text
// becomes the shelf's query after a short quiet time.
//
// The till page owns one TillSearch for its lifetime (the page is its
// parent) and a TillSearchRow shows the box. The page's key handler calls
// acceptsPageKey first, then handleKey, and captureWedgeKey last, after its
// own keys.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "app/features/till/scan/till_scan_guards.h"
#include "app/services/bridge/android_keyboard.h"
#include "platform/time/time_source.h"

class QKeyEvent;
class QLineEdit;
class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class TillSearch : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kQueryDebounceMs = 180;
    static constexpr int kNoticeMs = 4000;
    static constexpr const char* kRetiredCardNotice = "ยกเลิกรหัสบัตรแบบเก่าแล้ว กรุณาใช้บาร์โค้ดเบอร์โทร";
    static constexpr const char* kCouponNeedsGoods = "ใส่สินค้าก่อน แล้วค่อยยิงบาร์โค้ดคูปอง";
    static constexpr const char* kKeyboardSettingsHint =
        "เปิดตั้งค่าเครื่อง → ภาษาและการป้อนข้อมูล → แป้นพิมพ์จริง → แสดงแป้นพิมพ์เสมือน";

    // page: the till page, which owns this object.
    TillSearch(QWidget* page, platform::EngineContext& ctx);
    ~TillSearch() override;

    // ---- the box --------------------------------------------------------
    // The row's box. The newest attached box is the one driven; it gets the
    // current text and mode.
    void attachField(QLineEdit* field);
    QLineEdit* field() const { return field_; }
    QString text() const { return text_; }
    bool typingMode() const { return typing_; }
    bool scannerMode() const { return !typing_; }
    // Raised by every mode request; a stale keyboard request sees it moved.
    int focusGeneration() const { return generation_; }
    // The last soft-keyboard status read by openKeyboardSettings.
    const std::optional<AndroidKeyboardStatus>& keyboardStatus() const { return status_; }
    bool returningFromKeyboardSettings() const { return returningFromSettings_; }

    // ---- operations -----------------------------------------------------
    // The box's text changed: the shelf query follows after 180 ms, an
    // empty one at once.
    void onQueryChanged(const QString& text);
    // Enter with text: a code, or in typing mode a name search.
    void onQuerySubmit(const QString& text);
    void clearQuery();
    // Routes one code; each step after a wait checks the page is still up.
    QCoro::Task<void> handleScanCode(QString code);
    QCoro::Task<void> handleCouponScan(QString code);
    QCoro::Task<void> openQuickAdd(QString code);
    // The row's camera button.
    QCoro::Task<void> onScanChipTap();
    void focusForScanner();
    void onSearchFieldTap();
    void restoreScannerFocusIfIdle();
    QCoro::Task<void> openKeyboardSettings();
    // Back in the foreground: typing mode again after the keyboard
    // settings, else scanner focus when idle.
    void onAppResumed();

    // ---- the page's key handler -----------------------------------------
    // The handler's preconditions: a key press (no repeat), the page up and
    // its route on top, the services overlay closed, and the keyboard focus
    // not in a text field other than the box.
    bool acceptsPageKey(const QKeyEvent& event) const;
    // Enter (submit, or pay when the box is empty, the cart has lines and
    // no scan is recent; handled either way), F2 and F3 (typing mode),
    // Escape (clear and scanner focus). False for any other key.
    bool handleKey(QKeyEvent& event);
    // In scanner mode a printable key is appended to the box. False in
    // typing mode and for keys without text.
    bool captureWedgeKey(QKeyEvent* event);

    // What Enter on an empty box runs when the cart has lines.
    void setOpenPay(std::function<void()> openPay) { openPay_ = std::move(openPay); }
    // Shows (true) or hides the on-screen keyboard; the input method's by
    // default. Tests record the requests.
    void setSoftKeyboard(std::function<void(bool show)> softKeyboard);

    // The page closes: the debounce stops and the key marks are cleared.
    void pageClosed();

    // The page's route is on top, or the page has none.
    bool tillRouteCurrent() const;

Q_SIGNALS:
    // Typing or scanner mode was entered.
    void modeChanged(bool typing);
    // The text was set from here (capture, clear); the box shows it.
    void textChanged(const QString& text);

private:
    // Empties the shelf query unless it is empty already.
    void clearShelfQuery();
    static QCoro::Task<void> runScanCode(QPointer<TillSearch> self, QString code);
    static QCoro::Task<void> runCouponScan(QPointer<TillSearch> self, QString code);
    static QCoro::Task<void> runQuickAdd(QPointer<TillSearch> self, QString code);
    static QCoro::Task<void> runScanChip(QPointer<TillSearch> self);
    static QCoro::Task<void> runKeyboardSettings(QPointer<TillSearch> self);

    void setText(const QString& text);
    void setTyping(bool typing);
    void applyModeToField();
    void focusField();
    void notice(const QString& text);
    bool focusInOtherTextField() const;
    bool cartHasLines() const;
    bool looksLikeCode(const QString& trimmed) const;

    QPointer<QWidget> page_;
    platform::EngineContext& ctx_;
    QPointer<QLineEdit> field_;
    QPointer<QObject> caretStyle_;  // the field's style without a caret in scanner mode
    QString text_;
    bool typing_ = false;
    int generation_ = 0;
    bool returningFromSettings_ = false;
    std::optional<AndroidKeyboardStatus> status_;
    platform::ScopedTimer debounce_;
    TillScanDuplicateGuard duplicates_;
    std::function<void()> openPay_;
    std::function<void(bool)> softKeyboard_;
};

}  // namespace korvanta
