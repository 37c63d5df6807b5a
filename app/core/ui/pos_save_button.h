/*
 * The busy state and the callback are kept in PosAppBarSaveButton itself, so clearing the button's
 * callback while busy loses nothing and refresh() can restore it.
 */
#pragma once
// The app bar's save button and the busy label it shows while saving.

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/ui/material_icons.h"
#include "platform/time/time_source.h"

namespace korvanta {

class PosButton;

// An 18 x 18 spinning ring, an 8 gap and a label; announced as busyLabel.
class PosBusyLabel : public QWidget {
    Q_OBJECT
public:
    PosBusyLabel(const QString& label, const QString& busyLabel, QWidget* parent = nullptr);
    QString label() const { return label_; }
    QString busyLabel() const { return busyLabel_; }
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString label_;
    QString busyLabel_;
    QColor color_;
    // Start of the ring in degrees, 0 to 359; it is kept while hidden, so the ring goes on from
    // where it stopped.
    int angle_ = 0;
    platform::ScopedTimer spin_;
};

class PosAppBarSaveButton : public QWidget {
    Q_OBJECT
public:
    explicit PosAppBarSaveButton(std::function<void()> onPressed = {},
                                 std::optional<MaterialIcon> icon = std::nullopt, bool busy = false,
                                 QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    void setOnPressed(std::function<void()> onPressed);
    PosButton* button() const { return button_; }
    PosBusyLabel* busyLabel() const { return busyLabel_; }

private:
    // Brings button and label in line with busy_, icon_ and onPressed_; call it after changing one
    // of them.
    void refresh();
    std::function<void()> onPressed_;
    std::optional<MaterialIcon> icon_;
    bool busy_;
    // Set in the constructor, and owned through Qt's parent chain, like the label.
    PosButton* button_;
    PosBusyLabel* busyLabel_;
};

}  // namespace korvanta
