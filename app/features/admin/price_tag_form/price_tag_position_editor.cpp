/*
 * Shows a modal dialog in which the fields of a label are dragged, resized and nudged into place,
 * and hands back the changed form, or nothing when dismissed. Boxes are fractions of the label, so
 * a mouse drag is divided by the canvas size and a nudge by the label size before both reach
 * change(). The dialog's form is the master copy: change() bounds the new box, stores it, and
 * refresh() pushes the form down to the canvas, which places its child widgets again. The grid
 * lies over the canvas at the same scale but takes no clicks.
 */
#include "app/features/admin/price_tag_form/price_tag_position_editor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/price_tag_form/price_tag_sample.h"
#include "platform/json/json.h"
#include "platform/router/route.h"

namespace korvanta {

namespace {

// Glyphs of the icon font this screen alone uses.
constexpr auto kIconOpenInFull = MaterialIcon(0xF1CE);
constexpr auto kIconArrowLeft = MaterialIcon(0xE314);
constexpr auto kIconArrowRight = MaterialIcon(0xE315);
constexpr auto kIconArrowUp = MaterialIcon(0xE316);
constexpr auto kIconArrowDown = MaterialIcon(0xE313);

constexpr int kDialogWidth = 960;
constexpr int kBodyMargin = 16;
constexpr double kCanvasMaxHeight = 360;
// Pixels per side of the corner grip; placeHandle() subtracts the same value to seat the grip in
// the element's bottom right corner.
constexpr int kHandleSize = 22;

QString fieldName(PriceTagField f) { return platform::json::enumName(f, kPriceTagFieldNames); }

QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

// The order returned here decides the stacking on the canvas, the paint order in paintPlain(), the
// order of the chips and which field starts out selected.
QList<PriceTagField> visibleFields(const PriceTagFormConfig& form) {
    QList<PriceTagField> out;
    for (PriceTagField f : form.resolvedFieldOrder())
        if (form.isVisible(f)) out << f;
    return out;
}

// Reports pointer travel since the last event while a left button is down.
class DragTracker {
public:
    // Global coordinates are needed because the dragged widget moves or grows under the pointer;
    // positions local to it would shift with each step and distort the travel.
    void press(QMouseEvent* e) { last_ = e->globalPosition(); }
    // Returns the step since the previous event, not since the press, so callers add it to the box
    // as it stands now. With no recorded press or no left button held there is no step.
    std::optional<QPointF> move(QMouseEvent* e) {
        if (!(e->buttons() & Qt::LeftButton) || !last_) return std::nullopt;
        const QPointF now = e->globalPosition();
        const QPointF d = now - *last_;
        last_ = now;
        return d;
    }
    void release() { last_.reset(); }

private:
    std::optional<QPointF> last_;
};

// The red grip of the selected element. It is a child of that element and accepts the press
// itself, so dragging it resizes the field without also starting the element's own move.
class ResizeHandle : public QWidget {
public:
    ResizeHandle(PriceTagCanvas* canvas, PriceTagField field, QWidget* parent)
        : QWidget(parent), canvas_(canvas), field_(field) {
        setObjectName(QStringLiteral("price_tag_resize_handle"));
        setFixedSize(kHandleSize, kHandleSize);
        setCursor(Qt::SizeFDiagCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), PosTheme::color(PosColors::crimson));
        paintMaterialIcon(p, rect(), kIconOpenInFull, Qt::white, 16);
    }
    void mousePressEvent(QMouseEvent* e) override {
        drag_.press(e);
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const auto d = drag_.move(e);
        const auto& cb = canvas_->callbacks();
        if (!d || !cb.resize || canvas_->width() <= 0 || canvas_->height() <= 0) return;
        // Turns pixels into a fraction of the canvas: 30 px across a 600 px wide canvas is 0.05,
        // which is 2.5 mm on a 50 mm label. The size check above keeps the division away from
        // zero.
        cb.resize(field_, QPointF(d->x() / canvas_->width(), d->y() / canvas_->height()));
    }
    void mouseReleaseEvent(QMouseEvent*) override { drag_.release(); }

private:
    PriceTagCanvas* canvas_;
    PriceTagField field_;
    DragTracker drag_;
};

}  // namespace

// One field on the canvas: it paints the sample content, reports presses and drags through the
// canvas's callbacks, and owns the resize grip while selected. It never changes its own box; its
// new geometry comes back through PriceTagCanvas::place().
class PriceTagCanvasElement : public QWidget {
public:
    PriceTagCanvasElement(PriceTagCanvas* canvas, PriceTagField field)
        : QWidget(canvas), canvas_(canvas), field_(field) {
        setObjectName(QStringLiteral("price_tag_canvas_") + fieldName(field));
        // The callbacks are read during construction, so the canvas must have stored them before
        // it creates its elements.
        if (canvas->callbacks().move) setCursor(Qt::SizeAllCursor);
    }
    void setSelected(bool selected) {
        selected_ = selected;
        // The grip exists only while the element is selected and the canvas has a resize callback.
        // Repeated calls with the same state keep the existing grip, which matters because place()
        // calls this on every step of a resize drag, while that grip is handling the mouse.
        const bool handle = selected && canvas_->callbacks().resize;
        if (handle && !handle_) {
            handle_ = new ResizeHandle(canvas_, field_, this);
            handle_->show();
        } else if (!handle && handle_) {
            delete handle_;
            handle_ = nullptr;
        }
        placeHandle();
        update();
    }
    QWidget* handle() const { return handle_; }

protected:
    void resizeEvent(QResizeEvent*) override { placeHandle(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        paintSampleField(p, QRectF(rect()), field_, canvas_->form());
        // A canvas without a select callback shows the bare content, with no frame around the
        // fields.
        if (!canvas_->callbacks().select) return;
        const qreal w = selected_ ? 2 : 1;
        p.setPen(
            QPen(selected_ ? PosTheme::color(PosColors::crimson) : QColor(0xC8, 0xCE, 0xD6), w));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on the rectangle's edge, so the rectangle shrinks by half the pen
        // width, 1 px for the 2 px selected frame. Otherwise the outer half would be clipped by
        // the widget.
        p.drawRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2));
    }
    void mousePressEvent(QMouseEvent* e) override {
        const auto& cb = canvas_->callbacks();
        // The callback runs before the drag starts and comes back into this element through
        // setForm(). It must not change which fields are visible or their order, since rebuild()
        // would then delete this element while its handler is still running.
        if (cb.select) cb.select(field_);
        drag_.press(e);
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const auto d = drag_.move(e);
        const auto& cb = canvas_->callbacks();
        if (!d || !cb.move || canvas_->width() <= 0 || canvas_->height() <= 0) return;
        cb.move(field_, QPointF(d->x() / canvas_->width(), d->y() / canvas_->height()));
    }
    void mouseReleaseEvent(QMouseEvent*) override { drag_.release(); }

private:
    void placeHandle() {
        if (handle_) handle_->move(width() - kHandleSize, height() - kHandleSize);
    }
    PriceTagCanvas* canvas_;
    PriceTagField field_;
    bool selected_ = false;
    QWidget* handle_ = nullptr;
    DragTracker drag_;
};

// ---- grid ----------------------------------------------------------------------

PriceTagGrid::PriceTagGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("price_tag_grid"));
    // The grid is raised above the canvas, so presses have to pass through it to reach the
    // elements below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PriceTagGrid::setScale(double pxPerMm) {
    if (pxPerMm == scale_) return;
    scale_ = pxPerMm;
    update();
}

// Offsets of the grid lines, 5 mm apart, starting at 0. At 12 px per mm the step is 60 px, so an
// extent of 360 px gives 0, 60 and so on up to 360, seven lines.
QList<double> PriceTagGrid::lines(double pxPerMm, double extentPx) {
    QList<double> out;
    // The negated test also turns away NaN. A zero scale would make the step zero and the loop
    // below would never end.
    if (!(pxPerMm > 0) || !std::isfinite(extentPx)) return out;
    const double step = 5 * pxPerMm;
    // A far edge on a multiple of 5 mm counts despite rounding.
    for (int i = 0; i * step <= extentPx + 1e-6; ++i) out << i * step;
    return out;
}

void PriceTagGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor ink(Qt::black);
    ink.setAlphaF(0.08);
    p.setPen(QPen(ink, 0.5));
    for (double x : lines(scale_, width())) p.drawLine(QPointF(x, 0), QPointF(x, height()));
    for (double y : lines(scale_, height())) p.drawLine(QPointF(0, y), QPointF(width(), y));
    p.setPen(QPen(QColor(0x9A, 0xA3, 0xAF), 0));
    // The outline is pulled in by one pixel so that its right and bottom lines fall inside the
    // widget instead of just past it.
    p.drawRect(QRectF(rect()).adjusted(0, 0, -1, -1));
}

// ---- canvas --------------------------------------------------------------------

PriceTagCanvas::PriceTagCanvas(PriceTagFormConfig form, double widthMm, double heightMm,
                               std::optional<PriceTagField> selected,
                               PriceTagCanvasCallbacks callbacks, QWidget* parent)
    : QWidget(parent),
      form_(std::move(form)),
      widthMm_(widthMm),
      heightMm_(heightMm),
      selected_(selected),
      callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("price_tag_canvas"));
    // With no callbacks at all the canvas is display only and lets the mouse through to whatever
    // lies behind it.
    if (!callbacks_.select && !callbacks_.move && !callbacks_.resize)
        setAttribute(Qt::WA_TransparentForMouseEvents);
    rebuild();
}

// Takes a new form and selection. Elements are made again only when the list of visible fields or
// its order changed; otherwise they are just moved, so a widget in the middle of a drag survives
// the update.
void PriceTagCanvas::setForm(const PriceTagFormConfig& form,
                             std::optional<PriceTagField> selected) {
    form_ = form;
    selected_ = selected;
    if (visibleFields(form_) != shown_)
        rebuild();
    else
        place();
    // A change in the form can alter what a field paints without altering its box, so a repaint is
    // asked for even where the geometry stayed the same.
    for (auto& [f, e] : elements_) e->update();
}

QWidget* PriceTagCanvas::element(PriceTagField field) const {
    const auto it = elements_.find(field);
    return it == elements_.end() ? nullptr : it->second;
}

void PriceTagCanvas::rebuild() {
    for (auto& [f, e] : elements_) delete e;
    elements_.clear();
    shown_ = visibleFields(form_);
    // Created in resolved order: a later field lies over an earlier one.
    for (PriceTagField f : shown_) {
        auto* e = new PriceTagCanvasElement(this, f);
        elements_[f] = e;
        // Qt keeps a child hidden when it is added to a parent that is already visible, so it has
        // to be shown explicitly.
        e->show();
    }
    place();
}

// Scales the resolved fractions to the current canvas size: on a 600 × 360 canvas a box at 0.1,
// 0.2 sized 0.5 × 0.25 becomes 60, 72 sized 300 × 90 px. It runs on each resize as well as on each
// form change. A field without a box keeps its previous geometry.
void PriceTagCanvas::place() {
    const PriceTagBoxMap boxes = PriceTagFreeLayout::resolve(form_, widthMm_, heightMm_);
    const double W = width();
    const double H = height();
    for (auto& [f, e] : elements_) {
        const PriceTagFieldBox* b = boxes.find(f);
        if (!b) continue;
        e->setGeometry(QRectF(b->x * W, b->y * H, b->width * W, b->height * H).toRect());
        e->setSelected(selected_ == f);
    }
}

void PriceTagCanvas::resizeEvent(QResizeEvent*) { place(); }

void PriceTagCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
}

// Draws the same boxes straight onto a painter without creating widgets, so there are no frames,
// grip or grid. Fields are painted in visible order, which gives the same overlap as the widgets
// on the canvas.
void PriceTagCanvas::paintPlain(QPainter& p, const QSizeF& size, const PriceTagFormConfig& form,
                                double widthMm, double heightMm) {
    p.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
    const PriceTagBoxMap boxes = PriceTagFreeLayout::resolve(form, widthMm, heightMm);
    for (PriceTagField f : visibleFields(form)) {
        const PriceTagFieldBox* b = boxes.find(f);
        if (!b) continue;
        paintSampleField(p,
                         QRectF(b->x * size.width(), b->y * size.height(), b->width * size.width(),
                                b->height * size.height()),
                         f, form);
    }
}

// ---- editor --------------------------------------------------------------------

double PriceTagPositionEditor::scaleFor(double availablePx, double widthMm, double heightMm) {
    if (!(widthMm > 0) || !(heightMm > 0)) return 0;
    return std::max(0.0, std::min(availablePx / widthMm, kCanvasMaxHeight / heightMm));
}

PriceTagPositionEditor::PriceTagPositionEditor(const PriceTagFormConfig& form, double widthMm,
                                               double heightMm, QWidget* parent)
    : QDialog(parent), form_(form), widthMm_(widthMm), heightMm_(heightMm) {
    setObjectName(QStringLiteral("price_tag_position_editor"));
    setModal(true);
    setWindowTitle(QStringLiteral("ลากจัดตำแหน่งป้าย"));
    form_.freeLayout = true;
    // Boxes are resolved from the caller's form, not from form_, whose freeLayout has just been
    // switched on. Storing them matters because change() and positionText() look in
    // form_.fieldBoxes and do nothing for a field that has no entry.
    form_.fieldBoxes = PriceTagFreeLayout::resolve(form, widthMm, heightMm);
    const QList<PriceTagField> shown = visibleFields(form_);
    // With no visible field the selection stays empty; refresh() then hides the position box and
    // nudge() does nothing.
    if (!shown.isEmpty()) selected_ = shown.first();

    setStyleSheet(
        QStringLiteral(
            "QDialog#price_tag_position_editor { background: #FFFFFF; border-radius: %1px; }")
            .arg(PosTheme::kDialogRadius));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kBodyMargin, 12, kBodyMargin, 12);
    outer->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("ลากจัดตำแหน่งป้าย"), this);
    PosTheme::thai(PosTheme::color(PosColors::ink), 18, 800).applyTo(title);
    titleRow->addWidget(title, 1);
    auto* close = new PosAppBarIconButton(
        MaterialIcon::close, [this] { dismiss(); }, QStringLiteral("ยกเลิก"), 24, this);
    close->setObjectName(QStringLiteral("price_tag_editor_close"));
    titleRow->addWidget(close);
    outer->addLayout(titleRow);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("price_tag_editor_body"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    for (const QString& hint :
         {QStringLiteral("ลากช่องเพื่อย้าย · ลากมุมสีแดงเพื่อปรับขนาด · ตารางช่องละ 5 มม. · "
                         "กรอบและเส้นตารางไม่พิมพ์ออก"),
          QStringLiteral("จัดตำแหน่งก่อนหมุน · ตัวอย่างหน้าหลักและงานพิมพ์จะหมุนตามค่าที่เลือก")}) {
        auto* label = new QLabel(hint, body);
        label->setWordWrap(true);
        PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(label);
        column->addWidget(label);
    }

    canvasHost_ = new QWidget(body);
    canvasHost_->setObjectName(QStringLiteral("price_tag_canvas_host"));
    PriceTagCanvasCallbacks callbacks;
    callbacks.select = [this](PriceTagField f) { select(f); };
    callbacks.move = [this](PriceTagField f, QPointF d) { change(f, d); };
    callbacks.resize = [this](PriceTagField f, QPointF d) { change(f, d, true); };
    canvas_ = new PriceTagCanvas(form_, widthMm_, heightMm_, selected_, callbacks, canvasHost_);
    grid_ = new PriceTagGrid(canvasHost_);
    // Installed after the canvas and the grid exist, because layoutCanvas() uses both as soon as
    // the host is resized.
    canvasHost_->installEventFilter(this);
    column->addWidget(canvasHost_);

    chipRow_ = new QWidget(body);
    auto* chips = new PosWrapLayout(chipRow_, 8, 8);
    chips->setContentsMargins(0, 0, 0, 0);
    // The chips are built once, which holds because nothing in this dialog changes a field's
    // visibility. They also reach a field whose box is covered by another on the canvas.
    for (PriceTagField f : shown) {
        auto* chip = new PosChip(priceTagFieldLabel(f), std::nullopt, chipRow_);
        chip->setObjectName(QStringLiteral("price_tag_chip_") + fieldName(f));
        connect(chip, &QAbstractButton::clicked, this, [this, f] { select(f); });
        chips->addWidget(chip);
        chips_[f] = chip;
    }
    column->addWidget(chipRow_);

    positionBox_ = new QWidget(body);
    auto* posColumn = new QVBoxLayout(positionBox_);
    posColumn->setContentsMargins(0, 0, 0, 0);
    posColumn->setSpacing(6);
    position_ = new QLabel(positionBox_);
    position_->setObjectName(QStringLiteral("price_tag_position_text"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 600).applyTo(position_);
    posColumn->addWidget(position_);
    auto* nudges = new QHBoxLayout;
    nudges->setSpacing(6);
    struct Nudge {
        const char* name;
        MaterialIcon icon;
        const char* tip;
        double dx, dy;
    };
    const Nudge kNudges[] = {
        {"left", kIconArrowLeft, "ซ้าย 0.1 มม.", -0.1, 0},
        {"right", kIconArrowRight, "ขวา 0.1 มม.", 0.1, 0},
        {"up", kIconArrowUp, "ขึ้น 0.1 มม.", 0, -0.1},
        {"down", kIconArrowDown, "ลง 0.1 มม.", 0, 0.1},
    };
    for (const Nudge& n : kNudges) {
        auto* b = new PosButton(PosButtonKind::outlined, QString(), positionBox_);
        b->setObjectName(QStringLiteral("price_tag_nudge_") + QLatin1String(n.name));
        b->setMaterialIcon(n.icon, 22);
        b->setToolTip(QString::fromUtf8(n.tip));
        b->setMinimumTouchSize({48, PosTheme::kMinTouch});
        // Copied because the table is local to the constructor, while the button's handler runs
        // long after it has returned.
        const double dx = n.dx, dy = n.dy;
        b->setOnPressed([this, dx, dy] { nudge(dx, dy); });
        nudges->addWidget(b);
    }
    nudges->addSpacing(8);
    auto* reset = new PosButton(PosButtonKind::text, QStringLiteral("คืนตำแหน่งเริ่มต้น"), positionBox_);
    reset->setObjectName(QStringLiteral("price_tag_reset_positions"));
    reset->setOnPressed([this] { resetPositions(); });
    nudges->addWidget(reset);
    nudges->addStretch(1);
    posColumn->addLayout(nudges);
    column->addWidget(positionBox_);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto* applyButton = new PosButton(PosButtonKind::filled, QStringLiteral("ใช้ตำแหน่งนี้"), this);
    applyButton->setObjectName(QStringLiteral("price_tag_apply_positions"));
    applyButton->setMaterialIcon(MaterialIcon::check, 20);
    applyButton->setMinimumTouchSize({0, PosTheme::kControlHeight});
    applyButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyButton->setOnPressed([this] { apply(); });
    outer->addWidget(applyButton);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : 844;
    // The height leaves 24 px of the screen free but stays between 320 and 820: a usable height of
    // 700 gives 676, and one of 1080 gives 820. Without a screen, 844 is assumed, which gives 820.
    resize(kDialogWidth, std::min(820, std::max(320, screenHeight - 24)));
    // Must come after all the widgets are made, since it writes to the canvas, the chips and the
    // position box.
    refresh();
}

// The form is taken by value and copied into the factory because this coroutine suspends until the
// dialog closes, and a reference might not last that long.
QCoro::Task<std::optional<PriceTagFormConfig>> PriceTagPositionEditor::open(QWidget* context,
                                                                            PriceTagFormConfig form,
                                                                            double widthMm,
                                                                            double heightMm) {
    const platform::RouteResult result = co_await showFormDialog(
        context, [=] { return new PriceTagPositionEditor(form, widthMm, heightMm); });
    co_return platform::resultAs<PriceTagFormConfig>(result);
}

QString PriceTagPositionEditor::positionText() const {
    if (!selected_) return {};
    const PriceTagFieldBox* b = form_.fieldBoxes.find(*selected_);
    if (!b) return {};
    return priceTagFieldLabel(*selected_) + QStringLiteral(" · ซ้าย ") +
           oneDecimal(b->x * widthMm_) + QStringLiteral(" มม. · บน ") +
           oneDecimal(b->y * heightMm_) + QStringLiteral(" มม.\nกว้าง ") +
           oneDecimal(b->width * widthMm_) + QStringLiteral(" × สูง ") +
           oneDecimal(b->height * heightMm_) + QStringLiteral(" มม.");
}

void PriceTagPositionEditor::select(PriceTagField field) {
    if (!form_.isVisible(field)) return;
    selected_ = field;
    refresh();
}

// The one path by which drags, resizes and nudges alter a box. The delta is in fractions of the
// label, and a field without a stored box is ignored.
void PriceTagPositionEditor::change(PriceTagField field, QPointF delta, bool resize) {
    // Catches the infinity or NaN that nudge() produces when a label side is zero.
    if (!std::isfinite(delta.x()) || !std::isfinite(delta.y())) return;
    const PriceTagFieldBox* current = form_.fieldBoxes.find(field);
    if (!current) return;
    PriceTagFieldBox b = *current;
    if (resize) {
        // 1 − x may sit below the floor at the far edge; the floor wins, as
        // bounded() then keeps the box inside by moving it.
        b.width = std::clamp(b.width + delta.x(), 0.04, std::max(0.04, 1 - b.x));
        // The upper limit stops the box at the label's edge: with y at 0.3 and height at 0.5, a
        // delta of 0.3 is held to 0.7. Taking the larger of the two limits also keeps the range
        // valid, as std::clamp needs its low bound not to exceed its high one.
        b.height = std::clamp(b.height + delta.y(), 0.04, std::max(0.04, 1 - b.y));
    } else {
        b.x += delta.x();
        b.y += delta.y();
    }
    PriceTagBoxMap boxes = form_.fieldBoxes;
    boxes.set(field, b.bounded());
    form_.fieldBoxes = boxes;
    refresh();
}

void PriceTagPositionEditor::nudge(double dxMm, double dyMm) {
    if (!selected_) return;
    // Millimetres become fractions of the label: 0.1 mm on a 50 mm width is 0.002.
    change(*selected_, QPointF(dxMm / widthMm_, dyMm / heightMm_));
}

void PriceTagPositionEditor::resetPositions() {
    form_.fieldBoxes = PriceTagFreeLayout::defaults(form_, widthMm_, heightMm_);
    refresh();
}

void PriceTagPositionEditor::apply() { finish(form_); }

void PriceTagPositionEditor::dismiss() { finish(std::nullopt); }

// Closes through the route when this dialog is itself the widget of a dialog route, so that open()
// receives the form, or an empty result after dismiss(). Otherwise it ends as a plain QDialog with
// only an accept or reject code.
void PriceTagPositionEditor::finish(std::optional<PriceTagFormConfig> result) {
    if (platform::Route* route = platform::Route::of(this);
        route && route->kind() == platform::RouteKind::dialog && route->widget() == this) {
        route->close(result ? platform::RouteResult(*result) : platform::RouteResult{});
        return;
    }
    done(result ? QDialog::Accepted : QDialog::Rejected);
}

// Brings the canvas, chips and position text in line with form_ and selected_. Code that changes
// either of them must call this afterwards, as the canvas works on its own copy.
void PriceTagPositionEditor::refresh() {
    canvas_->setForm(form_, selected_);
    for (auto& [f, chip] : chips_) chip->setSelected(selected_ == f);
    positionBox_->setVisible(selected_.has_value());
    position_->setText(positionText());
}

// Fits the canvas to the host's width, centres it and lays the grid exactly over it. Setting the
// host's height triggers another resize event, but the scale depends on the width alone, so the
// repeat arrives at the same height and settles.
void PriceTagPositionEditor::layoutCanvas() {
    const int available = canvasHost_->width();
    const double k = scaleFor(available, widthMm_, heightMm_);
    const QSize size(qRound(widthMm_ * k), qRound(heightMm_ * k));
    canvasHost_->setFixedHeight(size.height());
    const QRect r(QPoint((available - size.width()) / 2, 0), size);
    canvas_->setGeometry(r);
    grid_->setGeometry(r);
    // The grid gets the unrounded scale, while the canvas size is rounded to whole pixels.
    grid_->setScale(k);
    grid_->raise();
}

bool PriceTagPositionEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvasHost_ && event->type() == QEvent::Resize) layoutCanvas();
    // The event is passed on and not consumed, so the host still handles its own resize.
    return QDialog::eventFilter(watched, event);
}

}  // namespace korvanta
