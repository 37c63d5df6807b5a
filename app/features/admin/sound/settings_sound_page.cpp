/*
 * Edits the shop's sound settings on a draft that is kept when the user saves. An edit copies
 * draft_, changes one part and passes it to mark(), which sets changed_ and calls refresh() to
 * write the draft back into the widgets; syncing_ stops those writes from counting as edits.
 * Settings changed elsewhere are followed while nothing is unsaved. The back buttons and a refused
 * route pop both lead to goBack(), which asks before unsaved edits are dropped. The coroutines
 * hold the page through a QPointer and test it after each wait, since it may be gone by then.
 */
#include "app/features/admin/sound/settings_sound_page.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/routing/route_table.h"
#include "app/core/ui/keyboard_back_guard.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/services/sound/sound_cells.h"
#include "platform/async/async.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;
using platform::RouteResult;

namespace {

// The leave dialog's buttons send these and confirmLeave() compares against them. An answer that
// is neither discard nor save, or no answer, keeps the user on the page.
const QString kLeaveStay = QStringLiteral("stay");
const QString kLeaveDiscard = QStringLiteral("discard");
const QString kLeaveSave = QStringLiteral("save");

// A NaN would pass through std::clamp unchanged and then be rounded to a meaningless integer, so a
// value that is not finite is taken as full volume.
double clampedVolume(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0; }

QString percentText(double v) {
    // Rounding matters because 0.29 * 100 is slightly below 29 in a double; plain truncation would
    // show 28%.
    return QString::number(int(std::lround(clampedVolume(v) * 100))) + u'%';
}

QFrame* card(const QString& objectName) {
    auto* frame = new QFrame;
    frame->setObjectName(objectName);
    // The rule names the object because QLabel is itself a QFrame: a plain QFrame rule would draw
    // the border around the labels inside the card too.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: #FFFFFF; border: 1px solid %2; "
                                        "border-radius: 16px; }")
                             .arg(objectName, PosTheme::color(PosColors::line).name()));
    return frame;
}

QLabel* text(const QString& value, int size, int weight, QRgb color, QWidget* parent = nullptr) {
    auto* label = new QLabel(value, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

// A checkable switch: a rounded track with a knob that sits right when on.
class SoundSwitch : public QCheckBox {
public:
    QSize sizeHint() const override { return {52, 44}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // A stock check box takes clicks on its indicator and label. The switch paints neither, so its
    // whole rectangle has to count.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // At the hinted size of 52 by 44 the track spans 4 to 48 across and 8 to 36 down. The knob
        // then starts at 24 when on and at 8 when off, 4 pixels from its end. The margin around
        // the track leaves room for the focus ring.
        const QRectF track(4, (height() - 28) / 2.0, 44, 28);
        const QColor on = PosTheme::color(PosColors::crimson);
        const QColor off = PosTheme::color(PosColors::line);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? on : off);
        p.drawRoundedRect(track, 14, 14);
        const qreal x = isChecked() ? track.right() - 24 : track.left() + 4;
        p.setBrush(QColor(Qt::white));
        p.drawEllipse(QRectF(x, track.top() + 4, 20, 20));
        if (hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(on, 2));
            p.drawRoundedRect(track.adjusted(-2, -2, 2, 2), 16, 16);
        }
    }
};

QCheckBox* toggle(const QString& objectName, const QString& accessible) {
    auto* box = new SoundSwitch;
    box->setObjectName(objectName);
    box->setAccessibleName(accessible);
    box->setMinimumSize(44, 44);
    return box;
}

// Fades a widget and disables it, which also disables the controls inside it. The effect is
// created once, belongs to the widget and is reused by later calls, so refresh() can call this as
// often as it likes.
void dim(QWidget* w, bool dimmed, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(dimmed ? opacity : 1.0);
    w->setEnabled(!dimmed);
}

// Closes the dialog's route (or the bare dialog) with answer.
void closeDialog(QDialog* dialog, const QString& answer) {
    // Route::of() may find the route of a page around a bare dialog. The checks on kind and widget
    // keep that page from being closed in the dialog's place.
    if (platform::Route* route = platform::Route::of(dialog);
        route && route->kind() == platform::RouteKind::dialog && route->widget() == dialog) {
        route->close(RouteResult(answer));
        return;
    }
    // A bare dialog has no route to carry the answer, so it just ends as rejected.
    dialog->done(QDialog::Rejected);
}

QDialog* leaveDialog() {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("sound_leave_dialog"));
    dialog->setModal(true);
    dialog->setWindowTitle(QStringLiteral("ยังไม่ได้บันทึก"));
    dialog->setMinimumWidth(340);
    dialog->setMaximumWidth(460);
    dialog->setStyleSheet(
        QStringLiteral("QDialog#sound_leave_dialog { background: #FFFFFF; border-radius: %1px; }")
            .arg(PosTheme::kDialogRadius));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(text(QStringLiteral("ยังไม่ได้บันทึก"), 20, 800, PosColors::ink, dialog));
    layout->addWidget(text(QStringLiteral("มีการแก้ไขตั้งค่าเสียงที่ยังไม่ได้บันทึก "
                                          "ต้องการออกโดยไม่บันทึกหรือไม่?"),
                           15, 400, PosColors::ink, dialog));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The callback keeps plain pointers to the dialog. That holds because the button is the
    // dialog's child and is destroyed with it.
    const auto action = [dialog, row](PosButtonKind kind, const QString& label, const QString& name,
                                      const QString& answer) {
        auto* b = new PosButton(kind, label, dialog);
        b->setObjectName(name);
        b->setOnPressed([dialog, answer] { closeDialog(dialog, answer); });
        row->addWidget(b);
    };
    action(PosButtonKind::text, QStringLiteral("อยู่ต่อ"), QStringLiteral("sound_leave_stay"),
           kLeaveStay);
    action(PosButtonKind::outlined, QStringLiteral("ออกโดยไม่บันทึก"),
           QStringLiteral("sound_leave_discard"), kLeaveDiscard);
    action(PosButtonKind::filled, QStringLiteral("บันทึกแล้วออก"), QStringLiteral("sound_leave_save"),
           kLeaveSave);
    layout->addLayout(row);
    return dialog;
}

// The clip list's panel: 70 % of the page high at first, dragged by its
// handle between 40 % and 92 %.
class ClipSheet : public QWidget {
public:
    static constexpr double kInitial = 0.70;
    static constexpr double kMin = 0.40;
    static constexpr double kMax = 0.92;

    explicit ClipSheet(QWidget* page) : page_(page) {
        setObjectName(QStringLiteral("sound_clip_sheet"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(
            QStringLiteral("#sound_clip_sheet { background: #FFFFFF; "
                           "border-top-left-radius: 20px; border-top-right-radius: 20px; }"));
        // The sheet's height is a share of the page's, so it watches the page for resizes. Qt
        // drops the filter by itself when the sheet is destroyed.
        if (page_) page_->installEventFilter(this);
    }
    double fraction() const { return fraction_; }
    void dragBy(int dy) {
        // A page without height counts as 1 pixel to avoid dividing by zero. Dragging down gives a
        // positive dy and shrinks the sheet: on a page 800 high, 80 pixels down takes 0.70 to
        // 0.60, about 480 pixels.
        const int h = page_ ? std::max(1, page_->height()) : 1;
        fraction_ = std::clamp(fraction_ - double(dy) / h, kMin, kMax);
        apply();
    }
    void apply() {
        // Before the first layout the page may have no height; the sheet is then left alone until
        // a resize brings one.
        if (page_ && page_->height() > 0) setFixedHeight(int(page_->height() * fraction_));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The page already has its new size when this event arrives. The event is not consumed, so
        // the page still handles it itself.
        if (watched == page_ && event->type() == QEvent::Resize) apply();
        return QWidget::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> page_;
    double fraction_ = kInitial;
};

class GrabHandle : public QWidget {
public:
    explicit GrabHandle(ClipSheet* sheet) : sheet_(sheet) {
        setObjectName(QStringLiteral("sound_clip_handle"));
        setFixedHeight(20);
        setCursor(Qt::SizeVerCursor);
        auto* bar = new QFrame(this);
        bar->setFixedSize(44, 5);
        bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                               .arg(PosTheme::color(PosColors::line).name()));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 8, 0, 6);
        layout->addWidget(bar, 0, Qt::AlignCenter);
    }

protected:
    // Positions are global because the handle moves along with the sheet it resizes. A position
    // local to the handle would shift with every step and disturb the drag.
    void mousePressEvent(QMouseEvent* e) override { lastY_ = e->globalPosition().y(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        const double y = e->globalPosition().y();
        // Each move sends the distance since the previous one, not since the press, because
        // dragBy() adds to the current fraction.
        if (sheet_) sheet_->dragBy(int(y - lastY_));
        lastY_ = y;
    }

private:
    QPointer<ClipSheet> sheet_;
    double lastY_ = 0;
};

// Builds the clip chooser shown inside the selection page. The choice leaves as the result of that
// page's route: a clip id from a row, or an empty result from the close button. The sheet sizes
// itself from page, not from the returned widget.
QWidget* clipListBody(QWidget* page, PosSoundEvent event, const QString& selectedId,
                      PosSoundService* service) {
    auto* outer = new QWidget;
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the space above, which keeps the sheet at the bottom of the page.
    outerLayout->addStretch(1);
    auto* sheet = new ClipSheet(page);
    outerLayout->addWidget(sheet);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 0, 16, 12);
    column->setSpacing(6);
    column->addWidget(new GrabHandle(sheet));

    const auto closeWith = [page](std::optional<QString> id) {
        if (platform::Route* route = platform::Route::of(page))
            route->close(id ? RouteResult(*id) : RouteResult());
    };
    auto* head = new QHBoxLayout;
    head->addWidget(
        text(QStringLiteral("เลือกเสียง · ") + posSoundEventLabel(event), 17, 700, PosColors::ink),
        1);
    auto* close = new PosButton(PosButtonKind::text);
    close->setObjectName(QStringLiteral("sound_clip_close"));
    close->setMaterialIcon(MaterialIcon::close, 22);
    close->setToolTip(QStringLiteral("ปิด"));
    close->setAccessibleName(QStringLiteral("ปิด"));
    close->setOnPressed([closeWith] { closeWith(std::nullopt); });
    head->addWidget(close);
    column->addLayout(head);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listHost = new QWidget;
    auto* list = new QVBoxLayout(listHost);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6);
    QPointer<QWidget> guard(page);
    for (const PosSoundClip& clip : PosSoundClip::all()) {
        // If no clip has the selected id, no row is marked and the list still works.
        const bool selected = clip.id == selectedId;
        auto* row = new QPushButton;
        row->setObjectName(QStringLiteral("sound_clip_") + clip.id);
        row->setAccessibleName(clip.label);
        row->setFlat(true);
        row->setMinimumHeight(52);
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(
            selected ? QStringLiteral("QPushButton { background: %1; border: 1px solid %2; "
                                      "border-radius: 12px; text-align: left; }")
                           .arg(PosTheme::color(PosColors::paleRose).name(),
                                PosTheme::color(PosColors::crimson).name())
                     : QStringLiteral("QPushButton { background: #FFFFFF; border: 1px solid %1; "
                                      "border-radius: 12px; text-align: left; }")
                           .arg(PosTheme::color(PosColors::line).name()));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(12, 4, 6, 4);
        auto* mark = new QLabel;
        mark->setObjectName(selected ? QStringLiteral("sound_clip_selected")
                                     : QStringLiteral("sound_clip_unselected"));
        mark->setPixmap(
            materialIconImage(
                selected ? MaterialIcon::radioButtonChecked : MaterialIcon::radioButtonUnchecked,
                PosTheme::color(selected ? PosColors::crimson : PosColors::slate), 22)
                .pixmap(22, 22));
        // The icon and the label let the mouse through, so a press on them lands on the row button
        // beneath. The play button does not, so trying a clip leaves the list open and chooses
        // nothing.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(mark);
        auto* label = text(clip.label, 15, selected ? 700 : 500, PosColors::ink);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(label, 1);
        auto* play = new PosButton(PosButtonKind::text);
        play->setObjectName(QStringLiteral("sound_clip_play_") + clip.id);
        play->setMaterialIcon(MaterialIcon::playArrow, 22);
        play->setToolTip(QStringLiteral("ลองฟัง"));
        play->setAccessibleName(QStringLiteral("ลองฟัง"));
        const QString id = clip.id;
        // The trial uses the volume held by the service, not the page's draft volume. Without a
        // service the button does nothing.
        play->setOnPressed([service, id] {
            if (service)
                platform::detach(service->preview(id, service->settings().volume),
                                 QStringLiteral("sound preview"));
        });
        rowLayout->addWidget(play);
        QObject::connect(row, &QPushButton::clicked, row, [closeWith, id] { closeWith(id); });
        list->addWidget(row);
    }
    list->addStretch(1);
    scroll->setWidget(listHost);
    column->addWidget(scroll, 1);
    // The resize filter reacts to later changes only. This call gives the sheet its height if the
    // page already has its size.
    sheet->apply();
    return outer;
}

}  // namespace

void registerSettingsSoundPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/settings/sound"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsSoundPage(engine);
                      });
}

QString SettingsSoundPage::savedNotice() { return QStringLiteral("บันทึกตั้งค่าเสียงแล้ว"); }

QString SettingsSoundPage::notStoredNotice() {
    return QStringLiteral("บันทึกในเครื่องไม่สำเร็จ กรุณาตรวจพื้นที่ว่างแล้วลองอีกครั้ง");
}

// The order matters: build() creates the widgets that refresh() writes to, and the draft is read
// before refresh() shows it. Nothing is unsaved at this point, so the guard starts out allowing a
// pop.
SettingsSoundPage::SettingsSoundPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("settings_sound_page"));
    build();
    platform::ProviderContainer& cells = ctx.providers();
    draft_ = cells.read(soundSettingsProvider);
    loaded_ = true;
    cells.listen(soundSettingsProvider, this,
                 [this](const ShopSoundSettings& state) { followSettings(state); });
    // A refused back while edits are unsaved asks first.
    QPointer<SettingsSoundPage> self(this);
    // The route shares ownership of the guard, so the callback may run when the page is gone and
    // therefore holds a QPointer. It does nothing after a completed pop or without unsaved edits.
    // If the keyboard is up, this back press just puts it away.
    guard_ = std::make_shared<platform::PopGuard>(true, [self](bool didPop, const RouteResult&) {
        if (didPop || !self || !self->changed_) return;
        if (PosKeyboardNavigatorObserver::dismissIfNeeded(self)) return;
        self->goBack();
    });
    refresh();
}

SettingsSoundPage::~SettingsSoundPage() {
    // The route may outlive the page, so the guard is taken off it here.
    if (platform::Route* route = platform::Route::of(this)) route->removePopEntry(guard_.get());
}

void SettingsSoundPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The route's builder constructs the page before it sits in a route, so the guard is added on
    // show. A page can be shown more than once; the hasPopEntry() test keeps the guard from being
    // added twice.
    if (platform::Route* route = platform::Route::of(this);
        route && !route->hasPopEntry(guard_.get()))
        route->addPopEntry(guard_);
    updateGuard();
}

PosSoundService* SettingsSoundPage::service() const {
    // A sound service that cannot be read becomes null instead of an exception. Callers test the
    // pointer, so the settings can still be edited and saved without sound.
    try {
        return &ctx_->providers().read(posSoundServiceProvider);
    } catch (...) {
        return nullptr;
    }
}

SoundSettingsController& SettingsSoundPage::controller() const {
    return ctx_->providers().notifier(soundSettingsProvider);
}

// Creates the widgets and their handlers once and leaves the setting values out; texts such as the
// volume and the clip names stay empty until refresh() fills them from draft_. Handlers work on a
// copy of the draft and go through mark().
void SettingsSoundPage::build() {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(12);

    // Status.
    auto* status = card(QStringLiteral("sound_status_card"));
    auto* statusColumn = new QVBoxLayout(status);
    statusColumn->setContentsMargins(16, 14, 16, 10);
    statusColumn->addWidget(text(QStringLiteral("สถานะการใช้งาน"), 16, 700, PosColors::ink));
    // The two rows are text buttons, not real radio buttons. Nothing makes them exclusive except
    // refresh(), which gives one the checked icon and the other the unchecked one from
    // draft_.enabled.
    const auto radio = [this, statusColumn](const QString& label, const QString& name, bool on) {
        auto* row = new PosButton(PosButtonKind::text, label);
        row->setObjectName(name);
        row->setForegroundColor(PosTheme::color(PosColors::ink));
        row->setOnPressed([this, on] {
            ShopSoundSettings next = draft_;
            next.enabled = on;
            mark(next);
        });
        statusColumn->addWidget(row, 0, Qt::AlignLeft);
        return row;
    };
    onRow_ = radio(QStringLiteral("เปิดใช้งาน"), QStringLiteral("sound_on"), true);
    offRow_ = radio(QStringLiteral("ปิดใช้งาน"), QStringLiteral("sound_off"), false);
    column->addWidget(status);

    // Hint.
    auto* hint = new QFrame;
    hint->setObjectName(QStringLiteral("sound_hint"));
    hint->setStyleSheet(QStringLiteral("QFrame#sound_hint { background: %1; border: 1px solid %2; "
                                       "border-radius: 12px; }")
                            .arg(PosTheme::color(PosColors::paleRose).name(),
                                 PosTheme::color(PosColors::crimson).name()));
    auto* hintColumn = new QVBoxLayout(hint);
    hintColumn->setContentsMargins(14, 10, 14, 10);
    hintColumn->addWidget(text(QStringLiteral("ถ้ายังเงียบ: เปิดเสียงสื่อ (Media) ของเครื่อง · "
                                              "อย่าปิดเสียงระบบ · แล้วกด “ลองฟัง” ด้านล่าง"),
                               13, 500, PosColors::ink));
    hintColumn->addWidget(text(QStringLiteral("เสียงพูดต้องมีภาษาไทยในระบบ (Google ข้อความเป็นคำพูด)"), 13,
                               500, PosColors::slate));
    column->addWidget(hint);

    // Volume.
    volumeCard_ = card(QStringLiteral("sound_volume_card"));
    auto* volumeColumn = new QVBoxLayout(volumeCard_);
    volumeColumn->setContentsMargins(16, 14, 16, 14);
    auto* volumeHead = new QHBoxLayout;
    volumeHead->addWidget(text(QStringLiteral("ความดังเสียง"), 16, 700, PosColors::ink), 1);
    volumeValue_ = text(QString(), 16, 700, PosColors::crimson);
    volumeValue_->setObjectName(QStringLiteral("sound_volume_value"));
    volumeValue_->setWordWrap(false);
    volumeHead->addWidget(volumeValue_);
    volumeColumn->addLayout(volumeHead);
    volumeColumn->addWidget(
        text(QStringLiteral("เลื่อนไปทางขวาให้ดังขึ้น · กดลองฟังเพื่อทดสอบ"), 13, 400, PosColors::slate));
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setObjectName(QStringLiteral("sound_volume_slider"));
    slider_->setAccessibleName(QStringLiteral("ความดังเสียง"));
    // Eleven steps of a tenth each: step 7 stores 0.7 and shows as 70%.
    slider_->setRange(0, 10);
    slider_->setPageStep(1);
    slider_->setMinimumHeight(40);
    connect(slider_, &QSlider::valueChanged, this, [this](int step) {
        // refresh() moves the slider too. A stored volume of 0.75 puts it at step 8, and without
        // this test that would overwrite the draft with 0.8 and mark the page as edited.
        if (syncing_) return;
        ShopSoundSettings next = draft_;
        next.volume = step / 10.0;
        mark(next);
    });
    volumeColumn->addWidget(slider_);
    volumeTest_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ลองฟังความดัง"));
    volumeTest_->setObjectName(QStringLiteral("sound_volume_test"));
    volumeTest_->setMaterialIcon(MaterialIcon::playArrow, 20);
    // Plays the clip chosen for qtyUp at the draft volume, so a new level can be heard before it
    // is saved.
    volumeTest_->setOnPressed([this] {
        if (PosSoundService* s = service())
            platform::detach(s->playClipId(draft_.qtyUp.clipId, draft_.volume),
                             QStringLiteral("sound volume test"));
    });
    volumeColumn->addWidget(volumeTest_, 0, Qt::AlignLeft);
    column->addWidget(volumeCard_);

    // Speech.
    voiceCard_ = card(QStringLiteral("sound_voice_card"));
    auto* voiceColumn = new QVBoxLayout(voiceCard_);
    voiceColumn->setContentsMargins(16, 14, 16, 14);
    voiceColumn->setSpacing(6);
    voiceColumn->addWidget(text(QStringLiteral("เสียงพูด (TTS)"), 16, 700, PosColors::ink));
    voiceColumn->addWidget(
        text(QStringLiteral("ใช้เสียงภาษาไทยของเบราว์เซอร์ / เครื่อง"), 13, 400, PosColors::slate));
    // One line describes a whole speech row. The member pointer lets a single handler serve every
    // switch, and run is a plain function pointer, so its lambdas must not capture anything.
    struct VoiceSpec {
        const char16_t* title;
        const char16_t* subtitle;
        const char* name;
        bool ShopSoundSettings::*field;
        const char16_t* test;
        QCoro::Task<void> (*run)(PosSoundService*);
    };
    // A line's position is also its index in voice_, so adding a line needs room in that array.
    static const VoiceSpec specs[] = {
        {u"พูดยอดที่ต้องชำระ", u"เมื่อเปิดหน้าชำระเงิน", "speakAmountDue",
         &ShopSoundSettings::speakAmountDue, u"ลองฟังยอดตัวอย่าง",
         [](PosSoundService* s) { return s->speakAmountDue(125.5); }},
        {u"พูดเงินทอน", u"เมื่อรับเงินเกินยอด", "speakChange", &ShopSoundSettings::speakChange,
         u"ลองฟังเงินทอน", [](PosSoundService* s) { return s->previewChange(); }},
        {u"พูดชำระพอดี", u"เมื่อรับเงินเท่ายอด / ไม่มีทอน", "speakExactPayment",
         &ShopSoundSettings::speakExactPayment, u"ลองฟังชำระพอดี",
         [](PosSoundService* s) { return s->previewExactPayment(); }},
        {u"พูดขอบคุณเมื่อชำระเสร็จ", u"หลังรับเงินสำเร็จ", "speakThankYou",
         &ShopSoundSettings::speakThankYou, u"ลองฟังขอบคุณ",
         [](PosSoundService* s) { return s->speakThankYou(); }},
    };
    for (std::size_t i = 0; i < std::size(specs); ++i) {
        const VoiceSpec& spec = specs[i];
        const QString name = QStringLiteral("sound_speak_") + QLatin1String(spec.name);
        auto* row = new QHBoxLayout;
        auto* labels = new QVBoxLayout;
        labels->setSpacing(0);
        labels->addWidget(text(QString::fromUtf16(spec.title), 15, 600, PosColors::ink));
        labels->addWidget(text(QString::fromUtf16(spec.subtitle), 12, 400, PosColors::slate));
        row->addLayout(labels, 1);
        VoiceRow& v = voice_[i];
        v.field = spec.field;
        v.toggle = toggle(name, QString::fromUtf16(spec.title));
        connect(v.toggle, &QCheckBox::toggled, this, [this, field = spec.field](bool on) {
            if (syncing_) return;
            ShopSoundSettings next = draft_;
            next.*field = on;
            mark(next);
        });
        row->addWidget(v.toggle);
        voiceColumn->addLayout(row);
        v.test = new PosButton(PosButtonKind::outlined, QString::fromUtf16(spec.test));
        v.test->setObjectName(name + QStringLiteral("_test"));
        v.test->setMaterialIcon(MaterialIcon::playArrow, 20);
        // The speech trials get just the service. Unsaved values in the draft, such as the volume,
        // are not handed to them.
        auto run = spec.run;
        v.test->setOnPressed([this, run] {
            if (PosSoundService* s = service())
                platform::detach(run(s), QStringLiteral("sound speech test"));
        });
        voiceColumn->addWidget(v.test, 0, Qt::AlignLeft);
    }
    column->addWidget(voiceCard_);

    // One card per event.
    for (int i = 0; i < kPosSoundEventCount; ++i) {
        // The event comes from its place in kPosSoundEventNames, the same index refresh() uses for
        // events_. Object names and card titles count from 1, so index 0 is "sound_event_card_1".
        const PosSoundEvent e = kPosSoundEventNames[i].first;
        const QString n = QString::number(i + 1);
        EventRow& row = events_[std::size_t(i)];
        row.card = card(QStringLiteral("sound_event_card_") + n);
        auto* cardColumn = new QVBoxLayout(row.card);
        cardColumn->setContentsMargins(16, 10, 16, 12);
        auto* head = new QHBoxLayout;
        head->addWidget(
            text(n + QStringLiteral(". ") + posSoundEventLabel(e), 15, 700, PosColors::ink), 1);
        row.toggle = toggle(QStringLiteral("sound_event_switch_") + n, posSoundEventLabel(e));
        connect(row.toggle, &QCheckBox::toggled, this, [this, e](bool on) {
            if (syncing_) return;
            // Changes a copy of this event's config and puts it back with withEvent(), so the
            // chosen clip survives switching the event off and on.
            EventSoundConfig config = draft_.config(e);
            config.enabled = on;
            mark(draft_.withEvent(e, config));
        });
        head->addWidget(row.toggle);
        cardColumn->addLayout(head);
        row.clip = new PosButton(PosButtonKind::outlined);
        row.clip->setObjectName(QStringLiteral("sound_event_clip_") + n);
        row.clip->setOnPressed([this, e] { pickClip(e); });
        cardColumn->addWidget(row.clip, 0, Qt::AlignLeft);
        column->addWidget(row.card);
    }
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sound_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setWidget(body);

    // Bottom bar.
    auto* bottom = new QWidget;
    bottom->setObjectName(QStringLiteral("sound_bottom_bar"));
    bottom->setAttribute(Qt::WA_StyledBackground);
    bottom->setStyleSheet(QStringLiteral("#sound_bottom_bar { background: #FFFFFF; "
                                         "border-top: 1px solid %1; }")
                              .arg(PosTheme::color(PosColors::line).name()));
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(20, 10, 20, 10);
    back_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ย้อนกลับ"));
    back_->setObjectName(QStringLiteral("sound_back"));
    back_->setOnPressed([this] { goBack(); });
    save_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"));
    save_->setObjectName(QStringLiteral("sound_save"));
    save_->setOnPressed([this] { save(); });
    bottomRow->addWidget(back_, 1);
    bottomRow->addWidget(save_, 1);

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    // The app bar's arrow and the bottom button share goBack(), so both ask about unsaved edits.
    bar.onBack = [this] { goBack(); };
    PosWorkspaceOptions options;
    options.bottomBar = bottom;
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("ตั้งค่าเสียง"), bar), scroll, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
}

// Writes the whole draft into the widgets. Setting the slider and the switches emits the same
// signals a user's touch does, so syncing_ is up for the duration; otherwise the call in the
// constructor could already mark the page as edited.
void SettingsSoundPage::refresh() {
    syncing_ = true;
    const bool on = draft_.enabled;
    onRow_->setMaterialIcon(
        on ? MaterialIcon::radioButtonChecked : MaterialIcon::radioButtonUnchecked, 22);
    offRow_->setMaterialIcon(
        !on ? MaterialIcon::radioButtonChecked : MaterialIcon::radioButtonUnchecked, 22);
    volumeValue_->setText(percentText(draft_.volume));
    slider_->setValue(int(std::lround(clampedVolume(draft_.volume) * 10)));
    for (VoiceRow& v : voice_) v.toggle->setChecked(draft_.*(v.field));
    for (int i = 0; i < kPosSoundEventCount; ++i) {
        const EventSoundConfig& config = draft_.config(kPosSoundEventNames[i].first);
        EventRow& row = events_[std::size_t(i)];
        row.toggle->setChecked(config.enabled);
        row.clip->setText(QStringLiteral("เสียง : ") + config.clip().label);
        // The main switch dims the cards, not the event's own switch. While sound is off the cards
        // keep showing their settings but cannot be changed; the status card stays usable so sound
        // can be turned on again.
        dim(row.card, !on, kDimmedEventOpacity);
    }
    dim(volumeCard_, !on, kDimmedSettingsOpacity);
    dim(voiceCard_, !on, kDimmedSettingsOpacity);
    save_->setEnabled(changed_);
    syncing_ = false;
    updateGuard();
}

void SettingsSoundPage::updateGuard() {
    // A pop is free when nothing is unsaved or when leave() is already on its way out. Call this
    // after changing changed_ or leaving_, or the route goes on with the old answer.
    if (guard_) guard_->setCanPop(!changed_ || leaving_);
}

void SettingsSoundPage::followSettings(const ShopSoundSettings& state) {
    // Unsaved edits are never overwritten.
    if (changed_ || state == draft_) return;
    draft_ = state;
    refresh();
}

// The single way an edit enters the draft. Nothing is compared with the stored settings, so
// undoing an edit by hand still leaves the page marked as changed.
void SettingsSoundPage::mark(ShopSoundSettings next) {
    draft_ = std::move(next);
    changed_ = true;
    refresh();
}

void SettingsSoundPage::pickClip(PosSoundEvent event) {
    platform::detach(runPickClip(QPointer<SettingsSoundPage>(this), event),
                     QStringLiteral("sound clip pick"));
}

QCoro::Task<void> SettingsSoundPage::runPickClip(QPointer<SettingsSoundPage> self,
                                                 PosSoundEvent event) {
    if (!self) co_return;
    // Copied because the list is built from it later, inside the callback, while the draft may
    // move on.
    const EventSoundConfig current = self->draft_.config(event);
    PosSoundService* service = self->service();
    const std::optional<QString> picked = co_await showPosSelectionPage<QString>(
        self, QStringLiteral("เลือกเสียง"), [event, current, service](QWidget* page) {
            return clipListBody(page, event, current.clipId, service);
        });
    // No value means the list was closed without a choice, so the draft stays unmarked.
    if (!self || !picked) co_return;
    // Take the config anew: the draft may have changed while the list was up.
    EventSoundConfig config = self->draft_.config(event);
    config.clipId = *picked;
    self->mark(self->draft_.withEvent(event, config));
    if (PosSoundService* s = self->service())
        platform::detach(s->preview(*picked), QStringLiteral("sound preview"));
}

void SettingsSoundPage::save() {
    // The coroutine is static and gets a QPointer, because a detached member coroutine would go on
    // using this after the page is destroyed.
    platform::detach(runSave(QPointer<SettingsSoundPage>(this)),
                     QStringLiteral("sound settings save"));
}

QCoro::Task<void> SettingsSoundPage::runSave(QPointer<SettingsSoundPage> self) {
    if (!self) co_return;
    // When storing fails, changed_ stays set: the edits remain on screen, the save button stays
    // enabled and going back still asks.
    const bool stored = co_await self->controller().save(self->draft_);
    if (!self) co_return;
    PosNoticeMessenger* notice = PosNotice::maybeOf(self);
    if (!stored) {
        if (notice) notice->showSnackBar({notStoredNotice()});
        co_return;
    }
    // Only a kept save sounds saved; the new settings are in force, so the
    // sound obeys them.
    if (PosSoundService* s = self->service())
        platform::detach(s->play(PosSoundEvent::saveOk), QStringLiteral("sound save"));
    // Must come before refresh(), which reads changed_ to disable the save button and to open the
    // guard.
    self->changed_ = false;
    self->refresh();
    if (notice) notice->showSnackBar({savedNotice()});
}

// Answers whether the page may be left. It is true at once without edits, true after a discard or
// a stored save, and false when the user stays, the save fails or the page is gone.
QCoro::Task<bool> SettingsSoundPage::confirmLeave(QPointer<SettingsSoundPage> self) {
    if (!self) co_return false;
    if (!self->changed_) co_return true;
    if (PosSoundService* s = self->service())
        platform::detach(s->play(PosSoundEvent::forgotSave), QStringLiteral("sound forgot save"));
    const RouteResult answer = co_await showFormDialog(self, leaveDialog);
    if (!self) co_return false;
    const std::optional<QString> choice = platform::resultAs<QString>(answer);
    // An empty choice equals neither constant, so a dialog dismissed without a button falls
    // through to staying. After a discard changed_ is still true; leave() opens the guard through
    // leaving_.
    if (choice == kLeaveDiscard) co_return true;
    if (choice != kLeaveSave) co_return false;
    const bool stored = co_await self->controller().save(self->draft_);
    if (!self) co_return false;
    if (!stored) {
        if (PosNoticeMessenger* notice = PosNotice::maybeOf(self))
            notice->showSnackBar({notStoredNotice()});
        co_return false;
    }
    self->changed_ = false;
    co_return true;
}

void SettingsSoundPage::goBack() {
    platform::detach(runGoBack(QPointer<SettingsSoundPage>(this)),
                     QStringLiteral("sound page back"));
}

QCoro::Task<void> SettingsSoundPage::runGoBack(QPointer<SettingsSoundPage> self) {
    // Once leaving has begun, another back press is ignored, so the route is not closed twice.
    if (!self || self->leaving_) co_return;
    // With the keyboard up, the first back press puts it away and the page stays; the next one
    // leaves or asks.
    if (PosKeyboardNavigatorObserver::dismissIfNeeded(self)) co_return;
    const bool mayLeave = co_await confirmLeave(self);
    if (!self || !mayLeave) co_return;
    self->leave();
}

void SettingsSoundPage::leave() {
    // Must be set and passed to the guard before the route closes. After a discard changed_ is
    // still true, and the guard would refuse the pop and ask again.
    leaving_ = true;
    updateGuard();
    platform::Route* route = platform::Route::of(this);
    // Closes the page when there is something beneath it to return to. If it is the bottom of the
    // stack, the router goes to "/admin" instead.
    if (route && route->navigator() && route->navigator()->canPop()) {
        route->close();
        return;
    }
    if (platform::Router* router = platform::Router::of(this)) {
        router->go(QStringLiteral("/admin"));
        return;
    }
    // With neither a route to close nor a router the page stays up, so the guard must protect
    // unsaved edits again and goBack() must work once more.
    leaving_ = false;
    updateGuard();
}

}  // namespace korvanta
