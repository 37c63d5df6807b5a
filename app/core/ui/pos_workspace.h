#pragma once
// The standard page frame: app bar, body, optional floating button and
// bottom bar on the page background.

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace korvanta {

class PosWorkspace;

// Placed by the management hub around the page it frames.
class PosEmbeddedWorkspace : public QWidget {
    Q_OBJECT
public:
    explicit PosEmbeddedWorkspace(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }
    // Whether a PosEmbeddedWorkspace is above widget.
    static bool active(const QWidget* widget);

private:
    QWidget* child_;
};

// Engine service the management hub installs: frames a workspace that is
// shown under the router outside the hub (with PosWorkspace::frameIn).
struct PosWorkspaceHubHook {
    std::function<void(PosWorkspace&)> frame;
};

struct PosWorkspaceOptions {
    std::optional<QColor> backgroundColor;  // default: the page colour
    QWidget* floatingActionButton = nullptr;
    QWidget* bottomBar = nullptr;
};

class PosWorkspace : public QWidget {
    Q_OBJECT
public:
    PosWorkspace(QWidget* appBar, QWidget* body, PosWorkspaceOptions options = {},
                 QWidget* parent = nullptr);

    QWidget* appBar() const { return appBar_; }
    QWidget* body() const { return body_; }
    QColor backgroundColor() const { return background_; }
    // Shown under the router (a router page or one pushed on its
    // navigators) and not inside the hub.
    bool wantsHubFrame() const;
    bool hubFramed() const { return hubFramed_; }
    // Moves the page's own frame (app bar, body, bars, floating button) into
    // the frame makeFrame builds around it; that frame then fills the
    // workspace. Once only; a null frame leaves the page as it was.
    void frameIn(const std::function<QWidget*(QWidget* scaffold)>& makeFrame);
    // The page's own frame.
    QWidget* scaffold() const { return scaffold_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeFloatingButton();
    QWidget* scaffold_;
    bool framedIn_ = false;
    QWidget* appBar_;
    QWidget* body_;
    QPointer<QWidget> fab_;
    QPointer<QWidget> bottomBar_;
    QColor background_;
    bool hubFramed_ = false;
};

}  // namespace korvanta
