/*
 * Builds the page where a shop creates, updates, switches on or off and shares the QR link its
 * customers open to check prices. The page's state is link_, error_ and busy_, and refresh() turns
 * it into widgets. publish(), toggle() and poster() refuse to start while busy_ is set; otherwise
 * they set it, refresh and detach a coroutine of PriceCheckSetupSteps, which awaits the slow work,
 * writes the outcome back, clears busy_ and refreshes again. The QR picture goes its own way: a
 * new address seen by refresh() starts a worker drawing that leaves busy_ alone.
 */
#include "app/features/admin/products/price_check_setup_page.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>
#include <exception>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/price_check/price_check_cells.h"
#include "app/services/price_check/price_check_link.h"
#include "app/services/price_check/price_check_store.h"
#include "app/services/print/price_tags/price_check_poster.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Texts for error_, which refresh() shows above the link section. kPublishFailed is only the
// fallback for a publish; see publishFailureText().
const QString kSignIn = QStringLiteral("กรุณาเข้าสู่ระบบร้าน");
const QString kLoadFailed = QStringLiteral("โหลด QR ไม่ได้ กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่");
const QString kPublishFailed = QStringLiteral("อัปเดต QR ไม่สำเร็จ กรุณาลองใหม่");
const QString kToggleFailed = QStringLiteral("เปลี่ยนสถานะไม่ได้ กรุณาลองใหม่");
const QString kPosterFailed = QStringLiteral("สร้างป้าย QR ไม่สำเร็จ กรุณาลองใหม่");

// The object name is read as Latin-1, so keep it ASCII. Wrapping is on because the Thai sentences
// and the address must fit a narrow column.
QLabel* textLine(const QString& text, const char* name, QRgb color, qreal size, int weight,
                 QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

PosButton* actionButton(PosButtonKind kind, const QString& text, const char* name,
                        QWidget* parent) {
    auto* b = new PosButton(kind, text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedHeight(PosTheme::kControlHeight);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

// Logs the type of the exception and not its message. Called from inside a catch block, where
// std::current_exception() is not null.
void logFailure(const char* step, std::exception_ptr error) {
    platform::debugLog(QStringLiteral("price check setup %1 failed: %2")
                           .arg(QLatin1String(step), platform::errorTypeName(error)));
}

// The text a refused publish shows: a state error speaks for itself.
QString publishFailureText(std::exception_ptr error) {
    // Rethrowing is the way to look inside an exception_ptr, so the pointer must hold an
    // exception. The empty catch-all swallows other types on purpose and lets control fall to the
    // general text below.
    try {
        std::rethrow_exception(error);
    } catch (const platform::StateError& e) {
        return e.message();
    } catch (...) {
    }
    return kPublishFailed;
}

}  // namespace

void registerPriceCheckSetupPage(EngineContext& ctx) {
    // The factory builds a fresh page without a parent, so whoever calls it has to give the page
    // an owner.
    registerRoutePage(ctx, QStringLiteral("/admin/products/price-check"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new PriceCheckSetupPage(engine);
                      });
}

// ---- QR view --------------------------------------------------------------------

PriceCheckQrView::PriceCheckQrView(QWidget* parent) : QWidget(parent) {
    setMaximumWidth(kMaxSide);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask heightForWidth() only when the policy carries this flag; without it the view
    // would not be kept square.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// A null image is allowed and leaves a plain white square, which showQrOf() uses to clear the old
// code while a new one is drawn.
void PriceCheckQrView::setImage(QImage image) {
    image_ = std::move(image);
    update();
}

int PriceCheckQrView::heightForWidth(int width) const { return std::min(width, int(kMaxSide)); }

void PriceCheckQrView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The largest centred square that fits. With kMaxSide at 300 or more, a 400 by 300 widget
    // gives side 300, left offset (400 - 300) / 2 = 50 and top offset 0.
    const int side = std::min({width(), height(), int(kMaxSide)});
    const QRect square((width() - side) / 2, (height() - side) / 2, side, side);
    p.fillRect(square, Qt::white);
    if (image_.isNull()) return;
    // QR modules stay sharp: no smoothing when the 900 px picture shrinks.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(square, image_);
}

// ---- steps ----------------------------------------------------------------------

// The page's coroutines: each holds the page weakly and looks again after
// every wait.
struct PriceCheckSetupSteps {
    using Self = QPointer<PriceCheckSetupPage>;

    // Parameters are taken by value here and in the other steps: the task is detached, so the
    // caller's variables may be gone when it resumes. The result stays in locals until the page is
    // checked again after the wait.
    static QCoro::Task<void> load(Self self, QString storeId) {
        if (!self) co_return;
        PriceCheckStore& store = self->ctx_->providers().read(priceCheckStoreProvider);
        std::shared_ptr<const PriceCheckLink> link;
        QString error;
        try {
            // An empty optional means the store has no link yet. That is no error: link stays null
            // and the page offers to create one.
            if (std::optional<PriceCheckLink> loaded = co_await store.load(storeId))
                link = std::make_shared<const PriceCheckLink>(*loaded);
        } catch (...) {
            logFailure("load", std::current_exception());
            error = kLoadFailed;
        }
        if (!self) co_return;
        self->link_ = std::move(link);
        self->error_ = error;
        self->busy_ = false;
        self->refresh();
    }

    static QCoro::Task<void> publish(Self self, QList<Product> products, QString shopName,
                                     QString storeId) {
        if (!self) co_return;
        // Taken before the wait, because self may be null afterwards while the provider must still
        // be invalidated for a publish that went through.
        platform::ProviderContainer* cells = &self->ctx_->providers();
        PriceCheckStore& store = cells->read(priceCheckStoreProvider);
        std::shared_ptr<const PriceCheckLink> link;
        QString error;
        try {
            // storeId is copied, not moved like the other two, since the invalidate below needs it
            // as the provider's key.
            PriceCheckLink published =
                co_await store.publish(std::move(products), std::move(shopName), storeId);
            link = std::make_shared<const PriceCheckLink>(std::move(published));
            // The background catalog sync follows the new link.
            cells->notifier(priceCheckLinkProvider(storeId)).invalidate();
        } catch (...) {
            logFailure("publish", std::current_exception());
            error = publishFailureText(std::current_exception());
        }
        if (!self) co_return;
        // After a failed publish link is null and the old link_ stays, so the QR already on screen
        // remains usable beside the error text.
        if (link) self->link_ = std::move(link);
        self->error_ = error;
        self->busy_ = false;
        self->refresh();
    }

    static QCoro::Task<void> toggle(Self self, QString storeId, bool enabled) {
        if (!self) co_return;
        platform::ProviderContainer* cells = &self->ctx_->providers();
        PriceCheckStore& store = cells->read(priceCheckStoreProvider);
        std::shared_ptr<const PriceCheckLink> link;
        bool failed = false;
        try {
            co_await store.setEnabled(storeId, enabled);
            // The link is read back from the store instead of being edited, as link_ points to a
            // const object. If the store now returns none, link_ becomes null and refresh() hides
            // the whole link section.
            if (std::optional<PriceCheckLink> loaded = co_await store.load(storeId))
                link = std::make_shared<const PriceCheckLink>(*loaded);
            cells->notifier(priceCheckLinkProvider(storeId)).invalidate();
        } catch (...) {
            logFailure("switch", std::current_exception());
            failed = true;
        }
        // On failure link_ is left alone, so the refresh below keeps the switch at the link's old
        // state next to the error.
        if (!self) co_return;
        if (failed)
            self->error_ = kToggleFailed;
        else
            self->link_ = std::move(link);
        self->busy_ = false;
        self->refresh();
    }

    static QCoro::Task<void> poster(Self self, QString shopName, QString address) {
        if (!self) co_return;
        bool failed = false;
        try {
            QByteArray pdf = co_await PriceCheckPoster::build(shopName, address);
            // A closed dialog saves nothing and is no failure.
            if (self)
                co_await shareFile(self.data(), std::move(pdf),
                                   QString::fromLatin1(PriceCheckSetupPage::kPosterFileName));
        } catch (...) {
            logFailure("poster", std::current_exception());
            failed = true;
        }
        // The save dialog can stay open for long, so the page is checked once more before its
        // fields are written.
        if (!self) co_return;
        if (failed) self->error_ = kPosterFailed;
        self->busy_ = false;
        self->refresh();
    }

    // About 20 ms of drawing at 900 px: once per address, on a worker.
    static QCoro::Task<void> drawQr(Self self, QString address) {
        // The address is captured by value because the lambda runs on another thread. QImage can
        // be used off the GUI thread, unlike QPixmap. If the PNG cannot be decoded, the image
        // stays null and the view shows a white square.
        QImage image = co_await platform::onWorker<QImage>([address] {
            QImage drawn;
            drawn.loadFromData(PromptPayQr::toPng(address, PriceCheckSetupPage::kQrPixels), "PNG");
            return drawn;
        });
        // Drops a late result. If the link changed from address A to B while A was being drawn,
        // qrAddress_ is already B, and A's picture must not cover B's.
        if (!self || self->qrAddress_ != address) co_return;
        self->qr_->setImage(std::move(image));
    }
};

// ---- page -----------------------------------------------------------------------

PriceCheckSetupPage::PriceCheckSetupPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("price_check_setup"));

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* centred = new QHBoxLayout(content);
    centred->setContentsMargins(16, 16, 16, 24);
    auto* host = new QWidget(content);
    host->setMaximumWidth(kMaxColumnWidth);
    centred->addStretch(1);
    // The side stretches get only 2 of 1002 parts, so the column takes nearly the full width until
    // it reaches kMaxColumnWidth; beyond that they share the rest equally and centre it.
    centred->addWidget(host, 1000);
    centred->addStretch(1);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(textLine(QStringLiteral("ให้ลูกค้าเช็กราคาด้วยมือถือ"), "pcheck_heading",
                               PosColors::ink, 18, 700, host));
    column->addWidget(textLine(QStringLiteral("ลูกค้าสแกน QR เพื่อเปิดลิงก์ "
                                              "แล้วสแกนบาร์โค้ดสินค้าในร้านได้โดยไม่ต้องเข้าสู่ระบบ"),
                               "pcheck_intro", PosColors::slate, 14, 400, host));

    progress_ = new QProgressBar(host);
    progress_->setObjectName(QStringLiteral("pcheck_progress"));
    // An equal minimum and maximum of 0 makes Qt show a moving busy bar, as the steps report no
    // progress.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    column->addWidget(progress_);

    errorLabel_ = textLine(QString(), "pcheck_error", PosColors::roseError, 14, 600, host);
    column->addWidget(errorLabel_);

    // The switch, the card and its two buttons, shown with a link.
    linkSection_ = new QWidget(host);
    linkSection_->setObjectName(QStringLiteral("pcheck_link"));
    auto* linkColumn = new QVBoxLayout(linkSection_);
    linkColumn->setContentsMargins(0, 0, 0, 0);
    linkColumn->setSpacing(12);
    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(12);
    switchRow->addWidget(textLine(QStringLiteral("เปิดให้ลูกค้าเช็กราคา"), "pcheck_switch_label",
                                  PosColors::ink, 15, 600, linkSection_),
                         1);
    switch_ = new PosSwitch(linkSection_);
    switch_->setObjectName(QStringLiteral("pcheck_switch"));
    switch_->setAccessibleName(QStringLiteral("เปิดให้ลูกค้าเช็กราคา"));
    // Uses clicked and not toggled: clicked comes from the user's action, while setChecked() in
    // refresh() does not emit it and so cannot start another change.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) { toggle(on); });
    switchRow->addWidget(switch_);
    linkColumn->addLayout(switchRow);

    auto* card = new QFrame(linkSection_);
    card->setObjectName(QStringLiteral("pcheck_card"));
    // The selector names the card's object name so that the border and background do not spread to
    // the labels inside. The first arg call fills %1 and %2 with colours, the second fills %3 with
    // the radius.
    card->setStyleSheet(
        QStringLiteral("QFrame#pcheck_card { background: %1; border: 1px solid %2;"
                       " border-radius: %3px; }")
            .arg(PosTheme::color(PosColors::white).name(), PosTheme::color(PosColors::line).name())
            .arg(PosTheme::kCardRadius));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(20, 20, 20, 20);
    cardColumn->setSpacing(10);
    shopName_ = textLine(QString(), "pcheck_shop_name", PosColors::ink, 22, 700, card);
    shopName_->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(shopName_);
    qr_ = new PriceCheckQrView(card);
    qr_->setObjectName(QStringLiteral("pcheck_qr"));
    qr_->setAccessibleName(QStringLiteral("QR เช็กราคาสินค้าของร้าน"));
    cardColumn->addWidget(qr_, 0, Qt::AlignHCenter);
    url_ = textLine(QString(), "pcheck_url", PosColors::ink, 13, 600, card);
    url_->setAlignment(Qt::AlignCenter);
    url_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    cardColumn->addWidget(url_);
    count_ = textLine(QString(), "pcheck_count", PosColors::slate, 13, 400, card);
    count_->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(count_);
    off_ = textLine(QStringLiteral("ลิงก์เช็กราคาปิดอยู่"), "pcheck_off", PosColors::roseError, 14, 700,
                    card);
    off_->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(off_);
    linkColumn->addWidget(card);

    auto* linkButtons = new QHBoxLayout;
    linkButtons->setSpacing(12);
    copy_ = actionButton(PosButtonKind::outlined, QStringLiteral("คัดลอกลิงก์"), "pcheck_copy",
                         linkSection_);
    copy_->setOnPressed([this] { copy(); });
    poster_ = actionButton(PosButtonKind::outlined, QStringLiteral("ดาวน์โหลดป้าย QR"),
                           "pcheck_poster", linkSection_);
    poster_->setOnPressed([this] { poster(); });
    linkButtons->addWidget(copy_, 1);
    linkButtons->addWidget(poster_, 1);
    linkColumn->addLayout(linkButtons);
    column->addWidget(linkSection_);

    publish_ = actionButton(PosButtonKind::filled, QString(), "pcheck_publish", host);
    publish_->setOnPressed([this] { publish(); });
    column->addWidget(publish_);
    column->addWidget(textLine(QStringLiteral("ใช้ราคาขายปลีกและราคาโปรโมชั่นของร้าน "
                                              "เช็กราคาได้ทุกสินค้าที่มีบาร์โค้ด แม้ไม่ได้แสดงบนหน้าขาย"),
                               "pcheck_note", PosColors::slate, 12, 400, host));
    column->addStretch(1);
    scroll->setWidget(content);

    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("QR เช็กราคาสินค้า")), scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    platform::ProviderContainer& cells = ctx.providers();
    // Must come after the widgets above exist, since refresh() touches them. It lets the publish
    // button become available when the catalog turns ready while the page is open.
    cells.watch(catalogReadyProvider, this, [this] { refresh(); });

    const SessionPtr session = cells.read(sessionProvider);
    // Without a session no load is started, so nothing else would clear busy_ and the progress bar
    // would run forever.
    if (!session) {
        busy_ = false;
        error_ = kSignIn;
    }
    refresh();
    if (session)
        platform::detach(PriceCheckSetupSteps::load(QPointer(this), session->storeId),
                         QStringLiteral("price check setup load"));
}

PriceCheckSetupPage::~PriceCheckSetupPage() = default;

void PriceCheckSetupPage::publish() {
    platform::ProviderContainer& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    // busy_ keeps a second press from starting a parallel step. It is set before the task is
    // detached and cleared by the task on both success and failure.
    if (busy_ || !session) return;
    busy_ = true;
    error_.clear();
    refresh();
    QString name = cells.read(shopSettingsProvider).shopName.trimmed();
    // A shop name of only spaces trims to empty, and the session's store name is used instead.
    if (name.isEmpty()) name = session->storeName.trimmed();
    // An implicitly shared copy of the index's list; a large catalog's
    // snapshot is built on a worker.
    platform::detach(
        PriceCheckSetupSteps::publish(QPointer(this), cells.read(catalogIndexProvider).products(),
                                      name, session->storeId),
        QStringLiteral("price check setup publish"));
}

void PriceCheckSetupPage::toggle(bool enabled) {
    // By the time clicked arrives the switch has already flipped itself, so a refused click has to
    // be undone by a refresh.
    if (busy_ || !link_) {
        refresh();  // the switch goes back to what the link says
        return;
    }
    busy_ = true;
    error_.clear();
    // Besides showing the progress bar, this puts the switch back to link_->enabled, still the old
    // value. The new position appears only after the store has accepted it and the link was
    // reloaded.
    refresh();
    platform::detach(PriceCheckSetupSteps::toggle(QPointer(this), link_->storeId, enabled),
                     QStringLiteral("price check setup switch"));
}

void PriceCheckSetupPage::copy() {
    if (busy_ || !link_) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(link_->url());
    // The messenger may be absent; the link is copied all the same, just without a notice.
    if (PosNoticeMessenger* notices = PosNotice::maybeOf(this)) {
        PosSnackBar bar;
        bar.text = QStringLiteral("คัดลอกลิงก์แล้ว");
        notices->showSnackBar(bar);
    }
}

void PriceCheckSetupPage::poster() {
    if (busy_ || !link_) return;
    busy_ = true;
    refresh();
    // The poster uses the name and address stored in the link, not the current shop settings, so
    // it matches the card on screen.
    platform::detach(PriceCheckSetupSteps::poster(QPointer(this), link_->shopName, link_->url()),
                     QStringLiteral("price check setup poster"));
}

void PriceCheckSetupPage::showQrOf(const QString& address) {
    // refresh() runs on each change of state, so an unchanged address returns here and the picture
    // is not drawn again.
    if (address == qrAddress_) return;
    // Set before the drawing starts, because drawQr() compares its own address with this field
    // when it finishes.
    qrAddress_ = address;
    qr_->setImage(QImage());
    platform::detach(PriceCheckSetupSteps::drawQr(QPointer(this), address),
                     QStringLiteral("price check setup qr"));
}

// Call this after changing link_, error_ or busy_; the widgets do not follow those fields by
// themselves. It may be called repeatedly, as it only copies state into widgets and redraws the QR
// for a new address.
void PriceCheckSetupPage::refresh() {
    progress_->setVisible(busy_);
    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
    linkSection_->setVisible(bool(link_));
    if (link_) {
        const QString address = link_->url();
        {
            // Keeps setChecked() from emitting toggled, so bringing the switch in line with the
            // link is not announced as a change.
            const QSignalBlocker quiet(switch_);
            switch_->setChecked(link_->enabled);
        }
        shopName_->setText(link_->shopName);
        url_->setText(address);
        count_->setText(QStringLiteral("%1 สินค้ามีบาร์โค้ด").arg(link_->productCount));
        off_->setVisible(!link_->enabled);
        showQrOf(address);
    }
    switch_->setEnabled(!busy_);
    copy_->setEnabled(!busy_);
    poster_->setEnabled(!busy_);
    publish_->setText(link_ ? QStringLiteral("อัปเดตข้อมูลสินค้า") : QStringLiteral("สร้าง QR เช็กราคา"));
    // publish() sends whatever products the catalog index holds at that moment, so the button
    // waits until the catalog is ready.
    publish_->setEnabled(!busy_ && ctx_->providers().read(catalogReadyProvider));
}

}  // namespace korvanta
