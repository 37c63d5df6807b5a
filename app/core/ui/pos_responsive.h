#pragma once
// Breakpoints every screen uses, and a frame that centres content under a
// maximum width.

#include <QMargins>
#include <QSize>
#include <QWidget>
#include <optional>

namespace korvanta {

class PosResponsive {
public:
    static constexpr int kPhoneWidth = 600;
    static constexpr int kCompactHeight = 600;

    // The window's logical size of widget (its own size when it has no
    // window yet); inside a page framed by the management hub, the size of
    // the framed area.
    static QSize windowSize(const QWidget* widget);

    static bool isPhone(int windowWidth) { return windowWidth < kPhoneWidth; }
    static bool isPhone(const QWidget* widget) { return isPhone(windowSize(widget).width()); }
    static int columns(int width);
    // maxHeight: the height of the space given, when known and finite;
    // otherwise the window's height decides.
    static bool isCompactHeight(QSize windowSize, std::optional<int> maxHeight = std::nullopt);
    static bool isCompactHeight(const QWidget* widget,
                                std::optional<int> maxHeight = std::nullopt) {
        return isCompactHeight(windowSize(widget), maxHeight);
    }
    static QMargins pagePadding(QSize windowSize);
    static QMargins pagePadding(const QWidget* widget) { return pagePadding(windowSize(widget)); }

    // The user's text scale: the "posTextScale" property of the nearest
    // widget that has one, else 1.
    static qreal textScale(const QWidget* widget);
};

// The child aligned top-centre under a maximum width (0: unbounded).
class PosContentFrame : public QWidget {
    Q_OBJECT
public:
    PosContentFrame(QWidget* child, int maxWidth, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* child_;
    int maxWidth_;
};

}  // namespace korvanta
