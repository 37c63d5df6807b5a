#pragma once
// Free placement of a price tag's fields. PriceTagCanvas draws a form's
// fields in their boxes at a content size in mm and, given callbacks, lets
// the user pick, move and resize them; PriceTagPositionEditor is the dialog
// around it that hands back a whole form in free layout, or nothing.
//
// Boxes are fractions of the content before its rotation; millimetres only
// appear on screen and in the 0.1 mm nudges.
//
// Object names: elements "price_tag_canvas_<field>", the handle
// "price_tag_resize_handle", chips "price_tag_chip_<field>", the position
// text "price_tag_position_text", nudges "price_tag_nudge_left|right|up|down",
// "price_tag_reset_positions", "price_tag_apply_positions", the close button
// "price_tag_editor_close".

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>

#include "app/domain/models/printer_config.h"

class QLabel;
class QWidget;

namespace korvanta {

class PosButton;
class PosChip;
class PriceTagCanvasElement;

// The 5 mm grid over the editor's canvas: never printed, takes no touches.
class PriceTagGrid : public QWidget {
    Q_OBJECT
public:
    explicit PriceTagGrid(QWidget* parent = nullptr);
    void setScale(double pxPerMm);
    double scale() const { return scale_; }
    // Line positions every 5 mm from 0 up to extent px, the far edge
    // included when it falls on one.
    static QList<double> lines(double pxPerMm, double extentPx);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double scale_ = 0;
};

struct PriceTagCanvasCallbacks {
    std::function<void(PriceTagField)> select;
    std::function<void(PriceTagField, QPointF)> move;
    std::function<void(PriceTagField, QPointF)> resize;
};

class PriceTagCanvas : public QWidget {
    Q_OBJECT
public:
    PriceTagCanvas(PriceTagFormConfig form, double widthMm, double heightMm,
                   std::optional<PriceTagField> selected = std::nullopt,
                   PriceTagCanvasCallbacks callbacks = {}, QWidget* parent = nullptr);

    // Moves the elements to the form's boxes; rebuilt only when the set of
    // visible fields changes, so a drag under way keeps its element.
    void setForm(const PriceTagFormConfig& form, std::optional<PriceTagField> selected);
    const PriceTagFormConfig& form() const { return form_; }
    std::optional<PriceTagField> selected() const { return selected_; }
    const PriceTagCanvasCallbacks& callbacks() const { return callbacks_; }
    QWidget* element(PriceTagField field) const;

    // A plain drawing of form at size px (white, each visible field's sample
    // in its box); the form page's preview of a free layout.
    static void paintPlain(QPainter& painter, const QSizeF& size, const PriceTagFormConfig& form,
                           double widthMm, double heightMm);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void place();
    PriceTagFormConfig form_;
    double widthMm_;
    double heightMm_;
    std::optional<PriceTagField> selected_;
    PriceTagCanvasCallbacks callbacks_;
    QList<PriceTagField> shown_;
    std::map<PriceTagField, PriceTagCanvasElement*> elements_;
};

class PriceTagPositionEditor : public QDialog {
    Q_OBJECT
public:
    PriceTagPositionEditor(const PriceTagFormConfig& form, double widthMm, double heightMm,
                           QWidget* parent = nullptr);

    // Shows the editor over context's window; the edited form, or none when
    // it was closed without "ใช้ตำแหน่งนี้".
    static QCoro::Task<std::optional<PriceTagFormConfig>> open(QWidget* context,
                                                               PriceTagFormConfig form,
                                                               double widthMm, double heightMm);

    // Pixels per mm for a canvas width available.
    static double scaleFor(double availablePx, double widthMm, double heightMm);

    const PriceTagFormConfig& form() const { return form_; }
    std::optional<PriceTagField> selected() const { return selected_; }
    PriceTagCanvas* canvas() const { return canvas_; }
    PriceTagGrid* grid() const { return grid_; }
    QString positionText() const;

    void select(PriceTagField field);
    // A move, or with resize a change of size with the top-left corner kept;
    // delta in fractions of the content.
    void change(PriceTagField field, QPointF delta, bool resize = false);
    void nudge(double dxMm, double dyMm);
    void resetPositions();
    void apply();
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void layoutCanvas();
    void finish(std::optional<PriceTagFormConfig> result);

    PriceTagFormConfig form_;
    double widthMm_;
    double heightMm_;
    std::optional<PriceTagField> selected_;
    QWidget* canvasHost_ = nullptr;
    PriceTagCanvas* canvas_ = nullptr;
    PriceTagGrid* grid_ = nullptr;
    QWidget* chipRow_ = nullptr;
    std::map<PriceTagField, PosChip*> chips_;
    QWidget* positionBox_ = nullptr;
    QLabel* position_ = nullptr;
};

}  // namespace korvanta
