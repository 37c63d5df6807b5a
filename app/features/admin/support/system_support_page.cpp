#include "app/features/admin/support/system_support_page.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/domain/build_settings.h"
#include "app/services/support/system_support_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;
using platform::RouteResult;

namespace {

// Glyphs of the icon font the kit has no name for.
constexpr MaterialIcon kAddIcon = MaterialIcon(0xE145);
constexpr MaterialIcon kKeyIcon = MaterialIcon(0xE73C);
constexpr MaterialIcon kSendIcon = MaterialIcon(0xE163);

const QString kPending = QStringLiteral("pending");
const QString kTrackFailed = QStringLiteral("ไม่พบเคสของร้านนี้ หรือเชื่อมต่อไม่ได้");
const QString kSubmitFailed = QStringLiteral("บันทึกเคสไม่สำเร็จ กรุณาลองใหม่");

QString textOf(const Json& record, const char* field) {
    const auto it = record.find(field);
    return it != record.end() && it->is_string() ? platform::qstr(it->get<std::string>())
                                                 : QString();
}

const Json& fieldOf(const Json& record, const char* field) {
    static const Json none;
    const auto it = record.find(field);
    return it == record.end() ? none : *it;
}

bool isPending(const Json& record) {
    const Json& v = fieldOf(record, "pending");
    return v.is_boolean() && v.get<bool>();
}

SessionPtr currentSession(EngineContext& ctx) { return ctx.providers().read(sessionProvider); }

QLabel* text(const QString& value, QRgb color, qreal size, int weight, QWidget* parent,
             const QString& objectName = {}) {
    auto* label = new QLabel(value, parent);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(PosTheme::color(PosColors::line).name()));
    return line;
}

void closeRoute(QWidget* page, RouteResult result = {}) {
    if (platform::Route* route = platform::Route::of(page); route && route->widget() == page)
        route->close(std::move(result));
}

// A page frame of the form and the detail: back button and title over body.
QWidget* framed(const QString& title, QWidget* body, QWidget* page) {
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    auto* workspace = new PosWorkspace(new PosChromeAppBar(title, bar), body);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
    return workspace;
}

QScrollArea* scrollOf(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    return scroll;
}

void showNotice(QWidget* where, const QString& message) {
    if (PosNoticeMessenger* notices = PosNotice::maybeOf(where)) {
        PosSnackBar bar;
        bar.text = message;
        bar.durationMs = SystemSupportPage::kNoticeMs;
        notices->showSnackBar(bar);
    }
}

// "ติดตามเคสจากเครื่องอื่น": closes with the trimmed text, or nothing.
QDialog* trackingDialog() {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("support_track_dialog"));
    dialog->setModal(true);
    dialog->setMinimumWidth(360);
    dialog->setMaximumWidth(480);
    dialog->setStyleSheet(
        QStringLiteral("QDialog#support_track_dialog { background: #FFFFFF; border-radius: %1px; }")
            .arg(PosTheme::kDialogRadius));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(text(QStringLiteral("ติดตามเคสจากเครื่องอื่น"), PosColors::ink, 20, 800, dialog));
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("support_track_field"));
    field->setPlaceholderText(QStringLiteral("วางรหัสติดตามส่วนตัว"));
    field->setAccessibleName(QStringLiteral("วางรหัสติดตามส่วนตัว"));
    field->setMaxLength(64);
    field->setMinimumHeight(PosTheme::kControlHeight);
    layout->addWidget(field);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), dialog);
    cancel->setObjectName(QStringLiteral("support_track_cancel"));
    cancel->setOnPressed([dialog] { closeRoute(dialog); });
    auto* confirm = new PosButton(PosButtonKind::filled, QStringLiteral("ติดตาม"), dialog);
    confirm->setObjectName(QStringLiteral("support_track_confirm"));
    confirm->setOnPressed(
        [dialog, field] { closeRoute(dialog, RouteResult(field->text().trimmed())); });
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    return dialog;
}

}  // namespace

// ---- texts ---------------------------------------------------------------------

QString supportStatusLabel(const QString& status) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("open"), QStringLiteral("ส่งเรื่องแล้ว")},
        {QStringLiteral("accepted"), QStringLiteral("แอดมินรับเรื่องแล้ว")},
        {QStringLiteral("working"), QStringLiteral("กำลังตรวจสอบ / แก้ไข")},
        {QStringLiteral("waiting"), QStringLiteral("รอข้อมูลเพิ่มเติม")},
        {QStringLiteral("resolved"), QStringLiteral("แก้ไขแล้ว")},
        {QStringLiteral("cancelled"), QStringLiteral("ยกเลิก")},
    };
    return labels.value(status);
}

QString supportCategoryLabel(const QString& category) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("usage"), QStringLiteral("การใช้งานทั่วไป")},
        {QStringLiteral("sync"), QStringLiteral("ซิงค์ข้อมูล")},
        {QStringLiteral("printer"), QStringLiteral("เครื่องพิมพ์ / บัตรสมาชิก")},
        {QStringLiteral("payment"), QStringLiteral("การขาย / ชำระเงิน")},
        {QStringLiteral("bug"), QStringLiteral("ระบบผิดพลาด")},
        {QStringLiteral("other"), QStringLiteral("อื่น ๆ")},
    };
    return labels.value(category);
}

QString supportCaseLabel(const Json& record) {
    if (isPending(record)) return QStringLiteral("รอส่งจากเครื่อง");
    const QString label = supportStatusLabel(textOf(record, "status"));
    return label.isEmpty() ? QStringLiteral("รออัปเดต") : label;
}

QString supportTimeText(const Json& value) {
    if (!value.is_string()) return {};
    const auto at = platform::DateTime::tryParse(platform::qstr(value.get<std::string>()));
    if (!at) return {};
    const platform::DateTime shop = platform::Clock::toShopTime(*at);
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(shop.day())
        .arg(shop.month())
        .arg(shop.year() + 543)
        .arg(shop.hour(), 2, 10, QLatin1Char('0'))
        .arg(shop.minute(), 2, 10, QLatin1Char('0'));
}

bool supportCaseShown(const Json& record, const QString& filter, const QString& search) {
    if (filter == kPending) {
        if (!isPending(record)) return false;
    } else if (!filter.isEmpty()) {
        if (isPending(record) || textOf(record, "status") != filter) return false;
    }
    const QString haystack = (textOf(record, "title") + u' ' + textOf(record, "detail")).toLower();
    return haystack.contains(search.toLower());
}

// ---- registration --------------------------------------------------------------

void registerSystemSupportPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/after-sales"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SystemSupportPage(engine);
                      });
}

// ---- list page -----------------------------------------------------------------

SystemSupportPage::SystemSupportPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("system_support_page"));
    // The frames inside leave parts of their background to the page.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, PosTheme::color(PosColors::page));
    setPalette(pal);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    ctx.providers().watch(sessionProvider, this, [this] { sessionChanged(); });
    sessionChanged();
}

SystemSupportPage::~SystemSupportPage() {
    if (store_) store_->dispose();
}

bool SystemSupportPage::showsDemoNotice() const {
    return demo_ && stack_->currentWidget() == demo_;
}

void SystemSupportPage::sessionChanged() {
    const SessionPtr session = currentSession(*ctx_);
    const QString storeId = session ? session->storeId : QString();
    if (DemoShop::isDemo(storeId)) {
        if (!demo_) {
            demo_ = new DemoRestrictedPage(QStringLiteral("ส่งเรื่องถึงทีมงาน"));
            stack_->addWidget(demo_);
        }
        stack_->setCurrentWidget(demo_);
        return;
    }
    if (!main_) {
        store_ = new SystemSupportStore(*ctx_, this);
        connect(store_, &platform::ChangeNotifier::changed, this, [this] { storeChanged(); });
        main_ = buildMain();
        stack_->addWidget(main_);
        storeChanged();
    }
    stack_->setCurrentWidget(main_);
    report_->setEnabled(!storeId.isEmpty());
    if (handedAny_ && storeId == handedStoreId_) return;
    handedAny_ = true;
    handedStoreId_ = storeId;
    loadDue_ = true;
    // After the current frame, and only once the page is on screen.
    QPointer<SystemSupportPage> self(this);
    ctx_->timers().singleShot(0, [self] {
        if (self) self->loadWhenShown();
    });
}

void SystemSupportPage::loadWhenShown() {
    if (!loadDue_ || !isVisible() || !store_) return;
    loadDue_ = false;
    platform::detach(store_->load(handedStoreId_), QStringLiteral("support page load"));
}

void SystemSupportPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loadDue_) {
        QPointer<SystemSupportPage> self(this);
        ctx_->timers().singleShot(0, [self] {
            if (self) self->loadWhenShown();
        });
    }
}

QWidget* SystemSupportPage::buildMain() {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(10);

    column->addWidget(text(QStringLiteral("แจ้งปัญหา KORVANTA ให้ทีมงานตรวจสอบ และติดตามผลการแก้ไข"),
                           PosColors::ink, 17, 800, body));
    column->addWidget(
        text(QStringLiteral("แสดงเคสที่แจ้งหรือติดตามจากเครื่องนี้ ใช้รหัสติดตามเพื่อเปิดเคสบนเครื่องอื่น"),
             PosColors::slate, 12, 400, body));

    auto* track = new PosButton(PosButtonKind::text, QStringLiteral("ติดตามด้วยรหัส"), body);
    track->setObjectName(QStringLiteral("support_track_open"));
    track->setMaterialIcon(kKeyIcon, 18);
    track->setOnPressed([this] { openTracking(); });
    column->addWidget(track, 0, Qt::AlignLeft);

    search_ = posSearchField(QStringLiteral("support_search"), QStringLiteral("ค้นหาเรื่องที่แจ้ง"), body,
                             false);
    connect(search_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    column->addWidget(search_);

    auto* chipScroll = scrollOf(body);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setWidgetResizable(false);
    auto* chipRow = new QWidget(chipScroll);
    auto* chips = new QHBoxLayout(chipRow);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    QList<QPair<QString, QString>> filters{{QString(), QStringLiteral("ทั้งหมด")},
                                           {kPending, QStringLiteral("รอส่ง")}};
    for (const QString& status : SystemSupportStore::statusKeys())
        filters.append({status, supportStatusLabel(status)});
    for (const auto& [key, label] : filters) {
        auto* chip = new PosChip(label, std::nullopt, chipRow);
        chip->setObjectName(QStringLiteral("support_chip_") +
                            (key.isEmpty() ? QStringLiteral("all") : key));
        connect(chip, &QAbstractButton::clicked, this, [this, key = key] { setFilter(key); });
        chips->addWidget(chip);
        chips_.insert(key, chip);
    }
    chipRow->adjustSize();
    chipScroll->setWidget(chipRow);
    chipScroll->setFixedHeight(chipRow->sizeHint().height() + 14);
    column->addWidget(chipScroll);

    messageRow_ = new QWidget(body);
    auto* messageLine = new QHBoxLayout(messageRow_);
    messageLine->setContentsMargins(0, 0, 0, 0);
    message_ = text(QString(), PosColors::roseError, 13, 600, messageRow_,
                    QStringLiteral("support_message"));
    messageLine->addWidget(message_, 1);
    auto* retry = new PosButton(PosButtonKind::text, QStringLiteral("ส่งซ้ำ"), messageRow_);
    retry->setObjectName(QStringLiteral("support_retry"));
    retry->setOnPressed([this] {
        if (store_) platform::detach(store_->retryPending(), QStringLiteral("support retry"));
    });
    messageLine->addWidget(retry);
    messageRow_->hide();
    column->addWidget(messageRow_);

    loading_ = new PosSpinner(PosTheme::color(PosColors::crimson), 28, body);
    loading_->setObjectName(QStringLiteral("support_loading"));
    loading_->hide();
    column->addWidget(loading_, 0, Qt::AlignHCenter);

    scroll_ = scrollOf(body);
    scroll_->setObjectName(QStringLiteral("support_list"));
    cardsHost_ = new QWidget(scroll_);
    cards_ = new QVBoxLayout(cardsHost_);
    // Room at the end so the floating button never covers the last card.
    cards_->setContentsMargins(0, 0, 0, 88);
    cards_->setSpacing(8);
    cards_->addStretch(1);
    scroll_->setWidget(cardsHost_);
    column->addWidget(scroll_, 1);

    empty_ = new QWidget(body);
    empty_->setObjectName(QStringLiteral("support_empty"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch(1);
    for (const QString& line : {QStringLiteral("ยังไม่มีเคสในรายการนี้"),
                                QStringLiteral("กด “แจ้งปัญหาการใช้งาน” เพื่อส่งให้แอดมิน")}) {
        QLabel* label = text(line, PosColors::slate, 15, 500, empty_);
        label->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(label);
    }
    emptyColumn->addStretch(2);
    column->addWidget(empty_, 1);

    report_ = new PosButton(PosButtonKind::filled, QStringLiteral("แจ้งปัญหาการใช้งาน"));
    report_->setObjectName(QStringLiteral("support_report"));
    report_->setMaterialIcon(kAddIcon, 20);
    report_->setMinimumTouchSize({56, 56});
    report_->setContentPadding({18, 0, 20, 0});
    report_->setOnPressed([this] { openReportForm(); });

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    PosWorkspaceOptions options;
    options.floatingActionButton = report_;
    auto* workspace = new PosWorkspace(
        new PosChromeAppBar(QStringLiteral("แจ้งปัญหาการใช้งานระบบ POS"), bar), body, options);
    return workspace;
}

void SystemSupportPage::setFilter(const QString& filter) {
    filter_ = filter;
    applyFilter();
}

void SystemSupportPage::storeChanged() {
    if (!store_ || !main_) return;
    const std::optional<QString> message = store_->message();
    message_->setText(message.value_or(QString()));
    messageRow_->setVisible(message.has_value());

    // Cards are made anew only here, on a change of the store; the filter
    // and the search only show and hide them.
    for (auto& [key, tile] : tiles_) {
        tile->hide();
        tile->deleteLater();
    }
    tiles_.clear();
    records_.clear();
    QPointer<SystemSupportPage> self(this);
    int at = 0;
    for (const Json& record : store_->items()) {
        const QString key = textOf(record, "key");
        const bool resolved = textOf(record, "status") == QLatin1String("resolved");
        PosRecordTileOptions options;
        options.framed = true;
        options.threeLine = true;
        options.leading =
            materialIconLabel(resolved ? MaterialIcon::checkCircle : MaterialIcon::supportAgent,
                              PosTheme::color(PosColors::crimson), 26, nullptr);
        auto* title = new PosElidedLabel(textOf(record, "title"), 2);
        title->setFont(PosTheme::thai(std::nullopt, 15, 600).font());
        title->setTextColor(PosTheme::color(PosColors::ink));
        options.title = title;
        QString second = supportCategoryLabel(textOf(record, "category"));
        if (!textOf(record, "adminReply").isEmpty()) second += QStringLiteral(" · มีข้อความจากแอดมิน");
        options.subtitleText = supportCaseLabel(record) + QStringLiteral(" · ") +
                               supportTimeText(fieldOf(record, "updatedAt")) + u'\n' + second;
        options.trailing =
            materialIconLabel(MaterialIcon::chevronRight, PosTheme::color(PosColors::slate), 22);
        options.onTap = [self, key] {
            if (self) self->openCase(key);
        };
        auto* tile = new PosRecordTile(options, cardsHost_);
        // Named by place: the key is a capability and stays out of the object tree.
        tile->setObjectName(QStringLiteral("support_case_%1").arg(at));
        cards_->insertWidget(at++, tile);
        tiles_.append({key, tile});
        records_.push_back(record);
    }
    applyFilter();
}

void SystemSupportPage::applyFilter() {
    if (!store_ || !main_) return;
    for (auto it = chips_.begin(); it != chips_.end(); ++it)
        it.value()->setSelected(it.key() == filter_);
    const QString search = search_->text();
    int shown = 0;
    for (qsizetype i = 0; i < tiles_.size(); ++i) {
        const bool pass = supportCaseShown(records_[size_t(i)], filter_, search);
        tiles_[i].second->setVisible(pass);
        tileShown_[tiles_[i].first] = pass;
        shown += pass ? 1 : 0;
    }
    const bool loading = store_->loading();
    loading_->setVisible(loading);
    scroll_->setVisible(!loading && shown > 0);
    empty_->setVisible(!loading && shown == 0);
}

QStringList SystemSupportPage::shownKeys() const {
    QStringList out;
    if (!store_ || store_->loading()) return out;
    for (const auto& [key, tile] : tiles_)
        if (tileShown_.value(key)) out.append(key);
    return out;
}

QString SystemSupportPage::emptyText() const {
    if (!empty_ || !empty_->isVisibleTo(this)) return {};
    QStringList lines;
    for (QLabel* label : empty_->findChildren<QLabel*>()) lines.append(label->text());
    return lines.join(u'\n');
}

void SystemSupportPage::openReportForm() {
    if (!store_ || !report_->isEnabled()) return;
    const SessionPtr session = currentSession(*ctx_);
    const QString shopName = session ? session->storeName : QString();
    QPointer<SystemSupportStore> store(store_);
    platform::detach(pushPosPage(this,
                                 [store, shopName]() -> QWidget* {
                                     return new SupportReportForm(store, shopName);
                                 })
                         .get(),
                     QStringLiteral("support report form"));
}

void SystemSupportPage::openCase(const QString& key) {
    if (!store_) return;
    EngineContext* ctx = ctx_;
    QPointer<SystemSupportStore> store(store_);
    platform::detach(pushPosPage(this,
                                 [ctx, store, key]() -> QWidget* {
                                     return new SupportCaseDetail(*ctx, store, key);
                                 })
                         .get(),
                     QStringLiteral("support case detail"));
}

void SystemSupportPage::openTracking() {
    platform::detach(runTracking(QPointer<SystemSupportPage>(this)),
                     QStringLiteral("support tracking"));
}

QCoro::Task<void> SystemSupportPage::runTracking(QPointer<SystemSupportPage> self) {
    if (!self || !self->store_) co_return;
    const RouteResult result = co_await showFormDialog(self, [] { return trackingDialog(); });
    const std::optional<QString> key = platform::resultAs<QString>(result);
    if (!key || !self || !self->store_) co_return;
    QPointer<SystemSupportStore> store(self->store_);
    bool failed = false;
    try {
        co_await store->track(*key);
    } catch (...) {
        platform::debugLog(QStringLiteral("support tracking failed: ") +
                           platform::errorTypeName(std::current_exception()));
        failed = true;
    }
    if (failed && self && self->isVisible()) showNotice(self, kTrackFailed);
}

// ---- report form ---------------------------------------------------------------

SupportReportForm::SupportReportForm(SystemSupportStore* store, QString shopName, QWidget* parent)
    : QWidget(parent), store_(store), shopName_(std::move(shopName)) {
    setObjectName(QStringLiteral("support_report_form"));
    auto* scroll = scrollOf(nullptr);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(8);

    const auto caption = [&](const QString& label) {
        column->addWidget(text(label, PosColors::slate, 13, 600, body));
    };
    const auto fieldError = [&](const QString& name) {
        QLabel* label = text(QString(), PosColors::roseError, 12, 500, body, name);
        label->hide();
        column->addWidget(label);
        return label;
    };

    caption(QStringLiteral("ประเภทปัญหา"));
    category_ = new QComboBox(body);
    category_->setObjectName(QStringLiteral("support_form_category"));
    category_->setAccessibleName(QStringLiteral("ประเภทปัญหา"));
    category_->setMinimumHeight(PosTheme::kControlHeight);
    for (const QString& key : SystemSupportStore::categoryKeys())
        category_->addItem(supportCategoryLabel(key), key);
    column->addWidget(category_);

    caption(QStringLiteral("หัวข้อปัญหา"));
    title_ = new QLineEdit(body);
    title_->setObjectName(QStringLiteral("support_form_title"));
    title_->setAccessibleName(QStringLiteral("หัวข้อปัญหา"));
    title_->setMaxLength(120);
    title_->setMinimumHeight(PosTheme::kControlHeight);
    column->addWidget(title_);
    titleError_ = fieldError(QStringLiteral("support_form_title_error"));

    caption(QStringLiteral("รายละเอียด / ขั้นตอนที่พบปัญหา"));
    detail_ = new QPlainTextEdit(body);
    detail_->setObjectName(QStringLiteral("support_form_detail"));
    detail_->setAccessibleName(QStringLiteral("รายละเอียด / ขั้นตอนที่พบปัญหา"));
    const int line = detail_->fontMetrics().lineSpacing();
    detail_->setMinimumHeight(4 * line + 16);
    detail_->setMaximumHeight(8 * line + 16);
    // The box holds at most 4000 characters.
    connect(detail_, &QPlainTextEdit::textChanged, this, [this] {
        const QString value = detail_->toPlainText();
        if (value.size() > 4000) {
            detail_->setPlainText(value.left(4000));
            detail_->moveCursor(QTextCursor::End);
        }
    });
    column->addWidget(detail_);
    detailError_ = fieldError(QStringLiteral("support_form_detail_error"));

    caption(QStringLiteral("เบอร์โทร / ช่องทางติดต่อ (ถ้ามี)"));
    contact_ = new QLineEdit(body);
    contact_->setObjectName(QStringLiteral("support_form_contact"));
    contact_->setAccessibleName(QStringLiteral("เบอร์โทร / ช่องทางติดต่อ (ถ้ามี)"));
    contact_->setMaxLength(160);
    contact_->setMinimumHeight(PosTheme::kControlHeight);
    column->addWidget(contact_);

    column->addWidget(text(QStringLiteral("ไม่ต้องส่งรหัสผ่าน PIN หรือข้อมูลบัตรชำระเงิน\n"
                                          "แนบข้อมูลเครื่องและเวอร์ชันแอปให้อัตโนมัติ"),
                           PosColors::slate, 12, 400, body));

    error_ =
        text(QString(), PosColors::roseError, 13, 600, body, QStringLiteral("support_form_error"));
    error_->hide();
    column->addWidget(error_);

    auto* buttonRow = new QHBoxLayout;
    button_ = new PosButton(PosButtonKind::filled, QStringLiteral("ส่งให้แอดมิน"), body);
    button_->setObjectName(QStringLiteral("support_form_send"));
    button_->setMaterialIcon(kSendIcon, 18);
    button_->setMinimumTouchSize({0, 48});
    button_->setOnPressed([this] { send(); });
    ring_ = new PosSpinner(PosTheme::color(PosColors::crimson), 18, body);
    ring_->setObjectName(QStringLiteral("support_form_ring"));
    ring_->hide();
    buttonRow->addWidget(ring_);
    buttonRow->addWidget(button_, 1);
    column->addLayout(buttonRow);
    column->addStretch(1);
    scroll->setWidget(body);

    framed(QStringLiteral("แจ้งปัญหาการใช้งาน"), scroll, this);
}

void SupportReportForm::setSending(bool sending) {
    sending_ = sending;
    button_->setEnabled(!sending);
    button_->setText(sending ? QStringLiteral("กำลังส่ง…") : QStringLiteral("ส่งให้แอดมิน"));
    button_->setMaterialIcon(sending ? std::nullopt : std::optional<MaterialIcon>(kSendIcon), 18);
    ring_->setVisible(sending);
    for (QWidget* w : {static_cast<QWidget*>(category_), static_cast<QWidget*>(title_),
                       static_cast<QWidget*>(detail_), static_cast<QWidget*>(contact_)})
        w->setEnabled(!sending);
}

void SupportReportForm::send() {
    if (sending_) return;
    const bool titleMissing = title_->text().trimmed().isEmpty();
    const bool detailMissing = detail_->toPlainText().trimmed().isEmpty();
    titleError_->setText(titleMissing ? QStringLiteral("กรอกหัวข้อปัญหา") : QString());
    titleError_->setVisible(titleMissing);
    detailError_->setText(detailMissing ? QStringLiteral("กรอกรายละเอียดปัญหา") : QString());
    detailError_->setVisible(detailMissing);
    if (titleMissing || detailMissing) return;
    setSending(true);
    error_->hide();
    platform::detach(
        runSend(QPointer<SupportReportForm>(this), store_, category_->currentData().toString(),
                contact_->text(), detail_->toPlainText(), shopName_, title_->text()),
        QStringLiteral("support submit"));
}

QCoro::Task<void> SupportReportForm::runSend(QPointer<SupportReportForm> self,
                                             QPointer<SystemSupportStore> store, QString category,
                                             QString contact, QString detail, QString shopName,
                                             QString title) {
    bool failed = !store;
    if (store) {
        SupportCaseInput input;
        input.category = category;
        input.contact = contact;
        input.detail = detail;
        input.platform = QLatin1String(settings::kPlatformName);
        input.storeName = shopName;
        input.title = title;
        try {
            co_await store->submit(std::move(input));
        } catch (...) {
            platform::debugLog(QStringLiteral("support submit failed: ") +
                               platform::errorTypeName(std::current_exception()));
            failed = true;
        }
    }
    if (!self) co_return;
    if (!failed) {
        closeRoute(self, RouteResult(true));
        co_return;
    }
    self->setSending(false);
    self->error_->setText(kSubmitFailed);
    self->error_->show();
}

// ---- case detail ---------------------------------------------------------------

SupportCaseDetail::SupportCaseDetail(EngineContext& ctx, SystemSupportStore* store, QString key,
                                     QWidget* parent)
    : QWidget(parent), ctx_(&ctx), store_(store), key_(std::move(key)) {
    setObjectName(QStringLiteral("support_case_detail"));
    scroll_ = scrollOf(nullptr);
    framed(QStringLiteral("ติดตามปัญหาการใช้งาน"), scroll_, this);
    if (store_) connect(store_, &platform::ChangeNotifier::changed, this, [this] { rebuild(); });
    rebuild();
}

void SupportCaseDetail::rebuild() {
    // The old content may hold the button whose press led here.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(10);
    std::optional<Json> found;
    if (store_)
        for (const Json& record : store_->items())
            if (textOf(record, "key") == key_) found = record;
    if (!found) {
        column->addStretch(1);
        scroll_->setWidget(body);
        return;
    }
    const Json& record = *found;
    column->addWidget(text(textOf(record, "title"), PosColors::ink, 22, 800, body,
                           QStringLiteral("support_detail_title")));
    column->addWidget(text(supportCaseLabel(record), PosColors::crimson, 15, 700, body,
                           QStringLiteral("support_detail_label")));
    column->addWidget(
        text(QStringLiteral("แจ้งเมื่อ ") + supportTimeText(fieldOf(record, "createdAt")) +
                 QStringLiteral(" · อัปเดต ") + supportTimeText(fieldOf(record, "updatedAt")),
             PosColors::slate, 13, 400, body, QStringLiteral("support_detail_times")));
    column->addWidget(divider(body));
    column->addWidget(text(textOf(record, "detail"), PosColors::ink, 15, 400, body,
                           QStringLiteral("support_detail_text")));

    column->addWidget(text(QStringLiteral("ข้อความจากแอดมิน"), PosColors::ink, 15, 700, body));
    const QString reply = textOf(record, "adminReply");
    column->addWidget(text(reply.isEmpty() ? QStringLiteral("รอแอดมินตรวจสอบ") : reply,
                           PosColors::ink, 14, 400, body, QStringLiteral("support_detail_reply")));

    const Json& history = fieldOf(record, "history");
    if (history.is_array()) {
        int n = 0;
        for (auto it = history.rbegin(); it != history.rend(); ++it) {
            if (!it->is_object()) continue;
            PosRecordTileOptions options;
            options.titleText = supportStatusLabel(textOf(*it, "status"));
            options.subtitleText =
                supportTimeText(fieldOf(*it, "at")) + u'\n' + textOf(*it, "reply");
            options.threeLine = true;
            auto* row = new PosRecordTile(options, body);
            row->setObjectName(QStringLiteral("support_history_%1").arg(n++));
            row->setProperty("supportTitle", options.titleText);
            row->setProperty("supportSubtitle", options.subtitleText);
            column->addWidget(row);
        }
    }

    column->addWidget(divider(body));
    column->addWidget(text(QStringLiteral("รหัสติดตามเป็นข้อมูลส่วนตัว เก็บไว้เพื่อเปิดเคสนี้บนเครื่องอื่น"),
                           PosColors::slate, 13, 400, body));
    auto* copy = new PosButton(PosButtonKind::outlined, QStringLiteral("คัดลอกรหัสติดตาม"), body);
    copy->setObjectName(QStringLiteral("support_detail_copy"));
    copy->setMaterialIcon(MaterialIcon::contentCopy, 18);
    copy->setOnPressed([this] { copyKey(); });
    column->addWidget(copy, 0, Qt::AlignLeft);
    if (record.value("pending", false) == true) {
        auto* resend = new PosButton(PosButtonKind::filled, QStringLiteral("ส่งเคสซ้ำ"), body);
        resend->setObjectName(QStringLiteral("support_detail_resend"));
        QPointer<SystemSupportStore> store(store_);
        resend->setOnPressed([store] {
            if (store) platform::detach(store->retryPending(), QStringLiteral("support resend"));
        });
        column->addWidget(resend, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    scroll_->setWidget(body);
}

void SupportCaseDetail::copyKey() {
    if (auto* clipboard = ctx_->find<SupportClipboard>(); clipboard && clipboard->setText)
        clipboard->setText(key_);
    else if (QClipboard* system = QGuiApplication::clipboard())
        system->setText(key_);
    if (isVisible()) showNotice(this, QStringLiteral("คัดลอกรหัสติดตามแล้ว"));
}

}  // namespace korvanta
