#pragma once
// Top notices: one short message at a time at the top centre of the
// window, above every page, hiding itself after its duration.
//
// Screens ask PosNotice::of(widget) for the messenger and show a PosSnackBar
// on it. The routed application puts one PosNoticeHost around the pages of
// a window; a widget with no host above it gets a host kept on its window.

#include <QColor>
#include <QLabel>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/time/time_source.h"

class QScrollArea;

namespace korvanta {

struct PosNoticeAction {
    QString label;
    std::function<void()> onPressed;
};

// The description of one notice.
struct PosSnackBar {
    static constexpr int kDefaultDurationMs = 4000;

    QString text;
    // A content view of the caller's own instead of the text.
    std::function<QWidget*()> content{};
    // The content is a FrostedNoticeContent of the text.
    bool frosted = false;
    std::optional<PosNoticeAction> action{};
    std::optional<QColor> backgroundColor{};
    std::optional<qreal> elevation{};
    std::optional<qreal> cornerRadius{};
    std::optional<QColor> borderColor{};  // a 1-pixel outline of the shape
    std::optional<QMargins> padding{};
    std::optional<QColor> closeIconColor{};
    int durationMs = kDefaultDurationMs;
};

// The dark, blurred notice the till uses for sync progress.
PosSnackBar frostedSnackBar(const QString& text, int durationMs = 3000);

// The text of a frosted notice: white, size 14, line height 1.4.
class FrostedNoticeContent : public QLabel {
    Q_OBJECT
public:
    explicit FrostedNoticeContent(const QString& text, QWidget* parent = nullptr);
};

class PosNoticeMessenger {
public:
    virtual ~PosNoticeMessenger() = default;
    virtual void showSnackBar(const PosSnackBar& notice) = 0;
    virtual void hideCurrentSnackBar() = 0;
};

class PosNoticeHost : public QWidget, public PosNoticeMessenger {
    Q_OBJECT
public:
    // A host around child (the page content).
    explicit PosNoticeHost(QWidget* child, QWidget* parent = nullptr);
    ~PosNoticeHost() override;

    void showSnackBar(const PosSnackBar& notice) override;
    void hideCurrentSnackBar() override;

    QWidget* child() const { return child_; }
    bool isShowing() const { return current_.has_value(); }
    const std::optional<PosSnackBar>& current() const { return current_; }
    int serial() const { return serial_; }
    // How often the notice layer was built anew (shows and real hides).
    int rebuildCount() const { return rebuilds_; }
    // The shown notice's outer widget ("pos-top-notice-<serial>"), or null.
    QWidget* noticeWidget() const { return card_; }

    // Whether a screen reader drives the interface; the platform's answer
    // unless set (tests).
    void setAccessibleNavigation(std::optional<bool> value) { accessibleOverride_ = value; }
    bool accessibleNavigation() const;

    // The host kept on a window for widgets with no host above them.
    static PosNoticeHost* forWindow(QWidget* window);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct WindowMode {};
    PosNoticeHost(WindowMode, QWidget* window);
    void rebuild();
    void placeCard();
    QWidget* area() const;

    QWidget* child_ = nullptr;
    QPointer<QWidget> window_;  // window mode: the notice sits on this window
    std::optional<PosSnackBar> current_;
    platform::ScopedTimer hideTimer_;
    int serial_ = 0;
    int rebuilds_ = 0;
    QPointer<QWidget> card_;
    std::optional<bool> accessibleOverride_;
};

class PosNotice {
public:
    // The nearest host above widget; else the host of widget's window; null
    // when widget is null.
    static PosNoticeMessenger* maybeOf(const QWidget* widget);
    // The same, or a StateError "No notice host or messenger".
    static PosNoticeMessenger& of(const QWidget* widget);
};

// Box blur passes that approximate a Gaussian of the given sigma.
QImage blurredImage(const QImage& source, qreal sigma);

}  // namespace korvanta
