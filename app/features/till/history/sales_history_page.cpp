/*
 * Shows the sales history of the session's shop and keeps it in step with the search, the period,
 * the kind, the permissions and the merged sale list. Those changes end in rebuild(), which cuts
 * the period out of the list and then either filters a small slice at once or notes the wanted
 * filter in Index for startFilter() to run on the page's own thread. Answers return to the event
 * loop as queued calls, where they are checked against what is wanted by then before showResult()
 * hands them to the model. Apart from the thread's own texts and the stop flags, Index is touched
 * on the event loop only. Pulling from the cloud and opening a bill are coroutines that hold the
 * page by QPointer, because it may close while they wait.
 */
#include "app/features/till/history/sales_history_page.h"

#include <QAction>
#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_period_selector.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/domain/store_id.h"
#include "app/features/till/history/sale_detail_page.h"
#include "app/features/till/history/sale_history_model.h"
#include "app/services/reports/report_computation.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/sound/pos_sound_service.h"
#include "app/services/sound/sound_cells.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

constexpr auto kCloudSyncIcon = static_cast<MaterialIcon>(0xEB5A);  // cloud_sync
constexpr auto kCloudOffIcon = static_cast<MaterialIcon>(0xE2C1);   // cloud_off
constexpr int kMaxContentWidth = 1200;
// Compared with the width of the filter card, not of the page. At the full 1200 the column margins
// of 16 on each side leave the card 1168, so the wide layout is reached before the content stops
// growing.
constexpr int kSideBySideWidth = 980;
constexpr int kChipStripWidth = 450;

// Appears as the tooltip of the failure row; the row's visible text is a fixed line set in the
// constructor.
const QString kPullFailed = QStringLiteral("โหลดประวัติจากคลาวด์ไม่ครบ · แสดงข้อมูลที่มีในเครื่อง");

QLabel* text(const QString& t, qreal size, int weight, QColor color, QWidget* parent) {
    auto* l = new QLabel(t, parent);
    l->setWordWrap(true);
    PosTheme::thai(color, size, weight).applyTo(l);
    return l;
}

// The rule is bound to the object name, so the border and the background do not spread to the
// widgets inside the card. The name must therefore be usable as a style sheet id and differ from
// those of the children.
QWidget* card(const QString& name, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setObjectName(name);
    w->setStyleSheet(QStringLiteral("QWidget#%1 { background: white; border: 1px solid %2; "
                                    "border-radius: %3px; }")
                         .arg(name, PosTheme::color(PosColors::line).name())
                         .arg(PosTheme::kCardRadius));
    return w;
}

// A figure that shrinks its font until it fits its width.
class FitLabel : public QLabel {
public:
    FitLabel(int pixelSize, QColor color, QWidget* parent) : QLabel(parent), size_(pixelSize) {
        PosTheme::thai(color, pixelSize, 800).applyTo(this);
        setMinimumWidth(40);
    }
    // Reports 40 instead of the width of the text, so a long total cannot push the summary card
    // wider; paintEvent() shrinks the figure into the width the layout gives.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    // The fit starts again from size_ on each paint, so the figure grows back when the label
    // widens. A 24 pixel label tries 24, 23, 22 and so on and stops at 10, even if the text is
    // still too wide there.
    void paintEvent(QPaintEvent*) override {
        QFont f = font();
        int px = size_;
        f.setPixelSize(px);
        while (px > 10 && QFontMetrics(f).horizontalAdvance(QLabel::text()) > width()) {
            f.setPixelSize(--px);
        }
        QPainter p(this);
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), int(alignment()), QLabel::text());
    }

private:
    // The largest font size in pixels, where each fit begins.
    int size_;
};

// Two open ends count as the same, an open end and a set one do not. The first comparison
// guarantees that b holds a value when it is dereferenced.
bool sameInstant(const std::optional<platform::DateTime>& a,
                 const std::optional<platform::DateTime>& b) {
    return a.has_value() == b.has_value() && (!a || a->isAtSameMomentAs(*b));
}

// Whether two filters pick the same bills.
bool sameFilter(const SalesHistoryFilter& a, const SalesHistoryFilter& b) {
    // Only the bounds of the periods count, not their unit: one day picked as a day and the same
    // day picked as a range give the same bills, so a running filter can serve both.
    return a.storeId == b.storeId && a.query == b.query && a.kind == b.kind &&
           sameInstant(a.period.startInstant(), b.period.startInstant()) &&
           sameInstant(a.period.endExclusiveInstant(), b.period.endExclusiveInstant());
}

// A list held on the event loop may be the last copy of 100,000 sales:
// dropped, it is freed on a worker.
void dropList(SaleHistoryModel::Sales& list) {
    // The rvalue form of const_pointer_cast takes the pointer out of list, which leaves the
    // caller's variable null. Index relies on that: a null wantedSales means that no big filter is
    // wanted.
    platform::freeOnWorker(std::const_pointer_cast<SaleList>(std::move(list)));
}

// A list a callback on the event loop holds, freed the same way.
class HeldList {
public:
    explicit HeldList(SaleHistoryModel::Sales list) : list_(std::move(list)) {}
    // With the copy constructor declared there is no separate move, so moving a callback copies
    // this object too. Each copy has its own reference and gives it up through dropList().
    HeldList(const HeldList&) = default;
    HeldList& operator=(const HeldList&) = delete;
    ~HeldList() { dropList(list_); }
    const SaleHistoryModel::Sales& get() const { return list_; }

private:
    SaleHistoryModel::Sales list_;
};

// Search texts held on the event loop hold their list too: dropped, they
// are freed on a worker.
using Texts = std::shared_ptr<const SalesHistorySearchIndex>;
// Leaves the caller's pointer null, as dropList() does.
void dropTexts(Texts& texts) {
    platform::freeOnWorker(std::const_pointer_cast<SalesHistorySearchIndex>(std::move(texts)));
}

}  // namespace

// The search texts of the merged list: the first made on the workers, those
// of each later revision made from the last ones on the page's filter
// thread, ahead of the filter that needs them. A filter of a big slice is
// out on that thread, one at a time. A filter that lands for other inputs
// than the wanted ones is dropped, unless only the list moved on meanwhile:
// its answer is shown while the newer list is filtered.
struct SalesHistoryPage::Index {
    // The newest texts the page has, and the revision of their list.
    Texts texts;
    // Meaningful while texts is set; adopt() compares it to refuse older texts.
    quint64 textsRevision = 0;
    // True while the first search texts are being made, so that prepareTexts() does not start a
    // second build.
    bool building = false;
    // Whether the last rebuild() had a big slice. If not, first texts that arrive for an outdated
    // list are thrown away instead of keeping that list alive.
    bool textsWanted = false;
    // True while the answer of a filter is awaited. A stopped filter may still be running on the
    // thread when this is already false.
    bool filtering = false;
    // The big filter wanted now (its list null: none), of that revision.
    SaleHistoryModel::Sales wantedSales;
    quint64 wantedRevision = 0;
    SalesHistoryFilter wanted;
    // The list whose texts could not be made: searched without them.
    SaleHistoryModel::Sales textsFailed;
    // What the bills shown answer.
    SalesHistoryFilter shown;
    // An answer from an earlier revision than this is not shown, so the bills never step back to
    // an older list.
    quint64 shownRevision = 0;
    // The filter out, and how to end it early once another search is wanted.
    SalesHistoryFilter running;
    // Each filter has a flag of its own. Setting it ends that filter alone, and its callback still
    // sees it set after the next filter has put a new flag here.
    std::shared_ptr<std::atomic<bool>> stop;
    // The texts the filter thread made last; touched on that thread only.
    struct LaneTexts {
        Texts texts;
        quint64 revision = 0;
    };
    // Shared with the tasks on the thread, which each hold their own pointer to it. The page reads
    // the contents only in the destructor, once the thread is done.
    std::shared_ptr<LaneTexts> laneTexts = std::make_shared<LaneTexts>();
    // The filters' own thread: a keystroke's search is never queued behind
    // the merges, first search texts and frees the shared workers are busy
    // with.
    platform::WorkerLane lane;

    ~Index() {
        // The filter out ends at its next chunk; its answer is dropped.
        if (stop) stop->store(true, std::memory_order_relaxed);
        // Must come before the drops below, as a running task uses laneTexts. It also keeps the
        // page alive until the task has posted its answer, since the task reaches the page through
        // a raw pointer.
        lane.waitForDone();
        dropTexts(laneTexts->texts);
        dropTexts(texts);
        dropList(wantedSales);
        dropList(textsFailed);
    }
    // Compares the list pointers, not their contents: texts of an equal but separate list do not
    // count. The returned pointer holds only until texts is replaced or dropped.
    const SalesHistorySearchIndex* textsOf(const SaleHistoryModel::Sales& sales) const {
        return texts && texts->sales() == sales ? texts.get() : nullptr;
    }
    // Texts of a newer revision than the page's replace them.
    void adopt(Texts made, quint64 revision) {
        // After the swap made holds whichever texts lost, and those are dropped below. With texts
        // of revision 5, made of 7 replaces them and the old ones go; made of 4 is refused and
        // goes itself. Texts already held are not swapped, only the extra reference is dropped.
        if (made && made != texts && (!texts || revision > textsRevision)) {
            std::swap(texts, made);
            textsRevision = revision;
        }
        dropTexts(made);
    }
    // Drops every texts (and the list they hold).
    void forgetTexts() {
        dropTexts(texts);
        textsRevision = 0;
        // The thread's own texts are cleared by a task on that thread, because a filter may be
        // reading them at this moment.
        lane.start([laneTexts = laneTexts] {
            dropTexts(laneTexts->texts);
            laneTexts->revision = 0;
        });
    }
    // A filter out for another search is not waited for.
    void stopUnless(const std::optional<SalesHistoryFilter>& search) {
        // Called with no search it stops whatever filter is out. With one, a filter for the same
        // search runs on even if its list is older, because its answer can be shown until the
        // newer one lands.
        if (!filtering || (search && sameFilter(running, *search))) return;
        stop->store(true, std::memory_order_relaxed);
        // Cleared at once, so that startFilter() can put the next filter out without waiting. The
        // stopped one returns from its callback before it touches this flag, so it cannot clear it
        // for its successor.
        filtering = false;
    }
    void want(const SaleHistoryModel::Sales& sales) {
        if (wantedSales == sales) return;
        // Dropped before the assignment, which could otherwise free the last copy of the old list
        // on the event loop.
        dropList(wantedSales);
        wantedSales = sales;
    }
};

SalesHistoryPage::SalesHistoryPage(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      period_(QDate(2000, 1, 1), QDate(2000, 1, 1), QStringLiteral("day")) {
    setObjectName(QStringLiteral("sales_history_page"));
    const QDate day = today();
    // Replaces the dates of the initializer list with the shop's day, which is read from the
    // engine's clock. setPeriod() cannot be used here, as it needs the selector that is made
    // further down.
    period_ = ReportPeriod(day, day, QStringLiteral("day"));

    // ---- app bar
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.onBack = [this] {
        // Detached, so leaving the page does not wait for the sound.
        platform::detach(ctx_.providers().read(posSoundServiceProvider).tap(),
                         QStringLiteral("sales history back sound"));
        if (platform::Route* route = platform::Route::of(this))
            route->close(platform::RouteResult());
        else if (platform::Router* router = platform::Router::of(this))
            router->pop();
    };
    sync_ = new PosAppBarIconButton(
        kCloudSyncIcon, [this] { pullShopSales(); }, QStringLiteral("ซิงค์บิลร้านนี้"));
    sync_->setObjectName(QStringLiteral("history-sync"));
    // While loading a small spinner stands in the button's place.
    syncSlot_ = new QWidget;
    // The fixed size keeps the bar from shifting when updateControls() swaps the button and the
    // spinner.
    syncSlot_->setFixedSize(44, 44);
    auto* slot = new QHBoxLayout(syncSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    slot->addWidget(sync_, 0, Qt::AlignCenter);
    syncSpinner_ = new PosSpinner(PosTheme::color(PosColors::crimson), 20, syncSlot_);
    syncSpinner_->setObjectName(QStringLiteral("history-sync-spinner"));
    syncSpinner_->hide();
    slot->addWidget(syncSpinner_, 0, Qt::AlignCenter);
    bar.actions = {syncSlot_};
    auto* appBar = new PosChromeAppBar(QStringLiteral("ประวัติการขาย"), bar);

    // ---- body: centred, at most 1200 wide
    auto* body = new QWidget;
    auto* centre = new QHBoxLayout(body);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    // The content takes the width up to its maximum; the margins the rest.
    centre->addStretch(1);
    denied_ = text(QStringLiteral("ไม่มีสิทธิ์ดูประวัติการขาย"), 16, 600, PosTheme::color(PosColors::slate),
                   body);
    denied_->setObjectName(QStringLiteral("history-no-permission"));
    denied_->setAlignment(Qt::AlignCenter);
    // Shares its place with content_: rebuild() shows one of the two, depending on the permission.
    centre->addWidget(denied_, 1000);
    content_ = new QWidget(body);
    content_->setMaximumWidth(kMaxContentWidth);
    // The stretch of 1000 against 1 on each side gives the content nearly everything until its
    // maximum stops it. In a body 1400 wide the content gets 1200 and the margins share the other
    // 200.
    centre->addWidget(content_, 1000);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(16, 14, 16, 0);
    column->setSpacing(12);

    // ---- summary
    QWidget* summary = card(QStringLiteral("history-summary"), content_);
    auto* summaryRow = new QHBoxLayout(summary);
    summaryRow->setContentsMargins(18, 14, 18, 14);
    auto* left = new QVBoxLayout;
    left->addWidget(
        text(QStringLiteral("รายการที่พบ"), 13, 600, PosTheme::color(PosColors::slate), summary));
    count_ = text(QString(), 24, 800, PosTheme::color(PosColors::ink), summary);
    count_->setObjectName(QStringLiteral("history-result-count"));
    left->addWidget(count_);
    summaryRow->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    QLabel* netCaption =
        text(QStringLiteral("ยอดสุทธิ"), 13, 600, PosTheme::color(PosColors::slate), summary);
    netCaption->setAlignment(Qt::AlignRight);
    netCaption->setToolTip(QStringLiteral("ยอดบิลที่แสดง หักคืนสินค้า และไม่รวมบิลยกเลิก"));
    right->addWidget(netCaption);
    net_ = new FitLabel(24, PosTheme::color(PosColors::crimson), summary);
    net_->setObjectName(QStringLiteral("history-net-total"));
    net_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    net_->setToolTip(netCaption->toolTip());
    right->addWidget(net_);
    summaryRow->addLayout(right, 1);
    column->addWidget(summary);

    // ---- filter card
    filterCard_ = card(QStringLiteral("history-filters"), content_);
    auto* filters = new QVBoxLayout(filterCard_);
    filters->setContentsMargins(14, 12, 14, 12);
    filters->setSpacing(10);
    previousDay_ = new PosButton(PosButtonKind::outlined, QStringLiteral("วันก่อน"));
    previousDay_->setObjectName(QStringLiteral("history-previous-day"));
    previousDay_->setOnPressed([this] { changeDay(-1); });
    nextDay_ = new PosButton(PosButtonKind::outlined, QStringLiteral("วันถัดไป"));
    nextDay_->setObjectName(QStringLiteral("history-next-day"));
    nextDay_->setOnPressed([this] { changeDay(1); });
    today_ = new PosButton(PosButtonKind::text, QStringLiteral("วันนี้"));
    today_->setObjectName(QStringLiteral("history-today"));
    today_->setOnPressed([this] {
        // Asked anew on each press, as the page may have been open since the day before.
        const QDate d = this->today();
        setPeriod(ReportPeriod(d, d, QStringLiteral("day")));
    });
    PosPeriodSelectorOptions choose;
    choose.period = period_;
    choose.compact = true;
    choose.keyPrefix = QStringLiteral("history");
    choose.latestAllowedDate = day;
    choose.extraViews = {previousDay_, nextDay_, today_};
    choose.onChanged = [this](const ReportPeriod& p) { setPeriod(p); };
    selector_ = new PosPeriodSelector(choose, filterCard_);
    filters->addWidget(selector_);

    filterRow_ = new QBoxLayout(QBoxLayout::TopToBottom);
    filterRow_->setSpacing(10);
    search_ = posSearchField(QStringLiteral("history-search"),
                             QStringLiteral("ค้นหาเลขบิล สมาชิก หรือสินค้า"), filterCard_);
    // Qt's internal name for the action behind the clear button of a line edit. If it is not
    // found, only the tooltip is left out.
    if (auto* clear = search_->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setToolTip(QStringLiteral("ล้างการค้นหา"));
    // Runs for each keystroke without a delay. On a big slice that stays cheap, because
    // stopUnless() ends the filter of the text typed before.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    filterRow_->addWidget(search_, 1);
    // One scrolling row: each chip whole, with its count.
    auto* chipStrip = new QScrollArea(filterCard_);
    chipStrip_ = chipStrip;
    chipStrip->setObjectName(QStringLiteral("history-status-filters"));
    chipStrip->setFrameShape(QFrame::NoFrame);
    chipStrip->setWidgetResizable(true);
    chipStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipStrip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    chipStrip->viewport()->setAutoFillBackground(false);
    auto* chipsWidget = new QWidget;
    auto* chipRow = new QHBoxLayout(chipsWidget);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(8);
    for (const auto& [k, name] : kHistoryKindNames) {
        auto* chip = new PosChip(historyKindLabel(k), std::nullopt, chipsWidget);
        chip->setObjectName(QStringLiteral("history-kind-") + QString::fromLatin1(name));
        // A plain copy for the lambda, as a structured binding cannot be captured before C++20.
        const HistoryKind kind = k;
        connect(chip, &QAbstractButton::clicked, this, [this, kind] { setKind(kind); });
        // The value of the kind is the index here and in the counts of a result, so the enum must
        // run from 0 without gaps up to kHistoryKindCount - 1.
        chips_[size_t(k)] = chip;
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    chipStrip->setWidget(chipsWidget);
    // The card shows through (setWidget fills the row's background).
    chipsWidget->setAutoFillBackground(false);
    // Room for the row and a scroll bar under it.
    chipStrip->setFixedHeight(chipsWidget->sizeHint().height() +
                              chipStrip->horizontalScrollBar()->sizeHint().height());
    filterRow_->addWidget(chipStrip_);
    filters->addLayout(filterRow_);
    column->addWidget(filterCard_);
    // The layout changes the card's width without any call to the page, so its resize events are
    // watched to run placeFilters().
    filterCard_->installEventFilter(this);

    // ---- loading and failure
    progress_ = new QProgressBar(content_);
    progress_->setObjectName(QStringLiteral("history-progress"));
    // An empty range makes Qt show a moving busy bar, since the length of a load is not known.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    column->addWidget(progress_);
    failure_ = new QWidget(content_);
    failure_->setObjectName(QStringLiteral("history-failure"));
    auto* failureRow = new QHBoxLayout(failure_);
    failureRow->setContentsMargins(4, 0, 4, 0);
    failureRow->addWidget(
        materialIconLabel(kCloudOffIcon, PosTheme::color(PosColors::roseError), 18, failure_));
    failureText_ = text(QStringLiteral("แสดงข้อมูลในเครื่อง · กดซิงค์เพื่อลองใหม่"), 13, 600,
                        PosTheme::color(PosColors::roseError), failure_);
    failureRow->addWidget(failureText_, 1);
    column->addWidget(failure_);

    // ---- bills, or the empty panel
    model_ = new SaleHistoryModel(this);
    view_ = new SaleHistoryListView(model_, content_);
    view_->setObjectName(QStringLiteral("history-bills"));
    view_->setAccessibleName(QStringLiteral("ประวัติการขาย"));
    view_->setEndRoom(16);
    view_->setFrameShape(QFrame::NoFrame);
    connect(view_, &PosRowListView::partTapped, this, [this](int row, int) {
        // The row is checked against the model as it is at the tap. openDetail() then takes the
        // bill by value, so later changes of the rows do not touch the one being opened.
        if (row < 0 || row >= model_->rowCount()) return;
        platform::detach(openDetail(model_->saleAt(row)), QStringLiteral("sales history open"));
    });
    column->addWidget(view_, 1);

    loadingText_ = text(QStringLiteral("กำลังโหลดประวัติ…"), 15, 500,
                        PosTheme::color(PosColors::slate), content_);
    loadingText_->setObjectName(QStringLiteral("history-loading"));
    loadingText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(loadingText_, 1);

    empty_ = new QWidget(content_);
    empty_->setObjectName(QStringLiteral("history-empty-state"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(16, 28, 16, 16);
    emptyColumn->setSpacing(8);
    emptyTitle_ = text(QString(), 17, 700, PosTheme::color(PosColors::ink), empty_);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyLine_ = text(QString(), 14, 400, PosTheme::color(PosColors::slate), empty_);
    emptyLine_->setAlignment(Qt::AlignCenter);
    emptyButton_ = new PosButton(PosButtonKind::outlined, QString(), empty_);
    emptyButton_->setObjectName(QStringLiteral("history-reset-filter"));
    emptyButton_->setOnPressed([this] { resetFilter(); });
    emptyColumn->addWidget(emptyTitle_);
    emptyColumn->addWidget(emptyLine_);
    emptyColumn->addWidget(emptyButton_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    column->addWidget(empty_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(appBar, body, {}, this));

    index_ = std::make_unique<Index>();

    platform::ProviderContainer& cells = ctx_.providers();
    // The listeners queue a rebuild rather than run it, so several cells changing in one go cost
    // one rebuild. The report cells are not listened to here but in follow(), once the permission
    // is there.
    cells.listen(saleQueueProvider, this, [this](MemorySaleQueue&) { scheduleRebuild(); });
    cells.listen(sessionProvider, this, [this] { scheduleRebuild(); });
    cells.listen(staffPermissionsProvider, this, [this] { scheduleRebuild(); });
    placeFilters();
    // The page is not visible yet, so this only marks it dirty; showEvent() then does the first
    // real rebuild.
    rebuild();
}

// Defined here because the unique_ptr needs the complete Index to delete it. index_ goes before
// the QWidget base does, so ~Index() waits for the filter thread while the page is still an object
// that events can be posted to.
SalesHistoryPage::~SalesHistoryPage() = default;

// Empty without a session, which makes the filter return nothing and keeps a pull from starting.
QString SalesHistoryPage::sessionStoreId() const {
    const SessionPtr session = ctx_.providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

bool SalesHistoryPage::allowed() const {
    return ctx_.providers().read(staffPermissionsProvider).contains(StaffPermission::viewHistory);
}

// The day of the shop by the engine's clock, not the date of the device, so the day limits agree
// with the reports.
QDate SalesHistoryPage::today() const { return reportShopDay(ctx_.clock().now()); }

bool SalesHistoryPage::loading() const {
    if (pulling_ || searchWaiting_) return true;
    // Returns before the report cells are read, because reading the source would start a load and
    // there is no shop to load.
    if (sessionStoreId().isEmpty()) return false;
    if (ctx_.providers().read(reportSalesSourceProvider).state().loading) return true;
    // The first merge is still out.
    const ReportSalesList& merged = ctx_.providers().read(reportSalesProvider);
    // Revision 0 means that no merge has landed yet. Later merges do not count as loading, as the
    // bills of the last one stay on screen meanwhile.
    return merged.revision() == 0 && merged.computing();
}

void SalesHistoryPage::follow() {
    // Only once the right is there: making the shop's source starts a load.
    if (following_) return;
    following_ = true;
    platform::ProviderContainer& cells = ctx_.providers();
    cells.listen(reportSalesProvider, this, [this](ReportSalesList&) { scheduleRebuild(); });
    cells.listen(reportSalesSourceProvider, this,
                 [this](ReportSalesSource&) { scheduleRebuild(); });
}

// Merges a burst of changes into one rebuild on the next turn of the event loop. With the page as
// context object, Qt drops the queued call if the page is destroyed first.
void SalesHistoryPage::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct rebuild in between has already cleared the flag and read the newest state,
            // so the queued call has nothing left to do.
            if (rebuildQueued_) rebuild();
        },
        Qt::QueuedConnection);
}

void SalesHistoryPage::setPeriod(ReportPeriod period) {
    period_ = std::move(period);
    // Needed for periods that do not come from the selector, such as the day buttons and
    // resetFilter().
    selector_->setPeriod(period_);
    rebuild();
}

void SalesHistoryPage::setKind(HistoryKind kind) {
    kind_ = kind;
    rebuild();
}

void SalesHistoryPage::changeDay(int delta) {
    const QDate from = period_.start().value_or(today());
    // Counts from the first of the month and lets addDays() carry over. From 31 March with delta 1
    // it is 1 March plus 31 days, so 1 April; from 1 March with delta -1 it is 1 March minus one
    // day, the last of February. Nothing is clamped here: updateControls() disables the buttons at
    // the limits.
    const QDate day = QDate(from.year(), from.month(), 1).addDays(from.day() - 1 + delta);
    setPeriod(ReportPeriod(day, day, QStringLiteral("day")));
}

// Undoes one thing per press: the search, then the kind, then the period. updateEmpty() tests in
// the same order, so the button does what its text says; change both together.
void SalesHistoryPage::resetFilter() {
    if (!salesHistoryQuery(search_->text()).isEmpty()) {
        // Clearing the field fires textChanged, which runs rebuild(), so it is not called here.
        // The test above uses the trimmed query, so a field of blanks counts as no search.
        search_->clear();
        return;
    }
    if (kind_ != HistoryKind::all) {
        setKind(HistoryKind::all);
        return;
    }
    setPeriod(ReportPeriod::month(today()));
}

// Reads the current state afresh and brings the page in line with it, so it can be called at any
// time on the event loop. A hidden page only notes that it is dirty and catches up in showEvent().
void SalesHistoryPage::rebuild() {
    rebuildQueued_ = false;
    if (!isVisible()) {
        dirty_ = true;
        return;
    }
    dirty_ = false;
    ++rebuilds_;
    const bool may = allowed();
    denied_->setVisible(!may);
    content_->setVisible(may);
    syncSlot_->setVisible(may);
    // Ends before follow() and the report cells, so that without the permission no sales are
    // loaded for this page.
    if (!may) return;
    follow();

    ReportSalesList& merged = ctx_.providers().read(reportSalesProvider);
    merged.request();
    // The list and its revision are read together, because later comparisons take the revision as
    // the age of exactly this list. The pointer is dereferenced below, so it must not be null even
    // before the first merge.
    const ReportSalesList::Sales sales = merged.value();
    const quint64 revision = merged.revision();

    SalesHistoryFilter filter;
    filter.storeId = sessionStoreId();
    filter.period = period_;
    filter.query = salesHistoryQuery(search_->text());
    filter.kind = kind_;

    // A small slice is filtered here. A big one goes to the workers with the
    // search texts there are (made on the workers too, for every revision
    // while a big slice is shown); only a search before the first texts
    // waits for them.
    const auto [first, end] = salesHistorySlice(*sales, period_);
    // A slice of exactly kReportInlineLimit bills is still filtered here. Without a shop the
    // result is empty anyway, so no work is sent out for it.
    const bool big = !filter.storeId.isEmpty() && end - first > kReportInlineLimit;
    index_->textsWanted = big;
    if (big) prepareTexts(sales, revision);
    // Null unless the texts belong to this very list; the small filter then reads the bills' own
    // fields.
    const SalesHistorySearchIndex* texts = index_->textsOf(sales);
    if (!big) {
        // Texts of an older list would keep that whole list alive.
        if (index_->texts && !texts) index_->forgetTexts();
        // This answer is about to be shown, so a big filter still wanted or running from before
        // must not land on top of it.
        dropList(index_->wantedSales);
        index_->stopUnless(std::nullopt);
        searchWaiting_ = false;
        SalesHistoryResult result = filterSalesHistory(*sales, texts, filter);
        showResult(sales, std::move(result), nullptr, filter, revision);
    } else {
        // The list, revision and filter must be noted before startFilter(), which reads them from
        // Index. stopUnless() comes first too, as startFilter() does nothing while another filter
        // is out.
        index_->want(sales);
        index_->wantedRevision = revision;
        index_->wanted = filter;
        index_->stopUnless(filter);
        // True for a search while the first texts are still being made. The callback in
        // prepareTexts() runs rebuild() again when they arrive. If they failed for this list there
        // is nothing to wait for, and the search runs without them.
        searchWaiting_ = !filter.query.isEmpty() && !index_->texts && index_->textsFailed != sales;
        if (!searchWaiting_) startFilter();
    }
    updateControls();
}

bool SalesHistoryPage::searching() const {
    // True while the bills shown answer another search than the wanted one. A filter that only
    // follows a newer list does not count here, but does in refreshing().
    return searchWaiting_ || (index_->wantedSales && !sameFilter(index_->shown, index_->wanted));
}

bool SalesHistoryPage::refreshing() const { return searchWaiting_ || index_->wantedSales; }

// Runs on the event loop for small and big slices alike. diff describes the way from the rows now
// in the model to the new ones; null leaves the model without that help.
void SalesHistoryPage::showResult(const SaleHistoryModel::Sales& sales, SalesHistoryResult result,
                                  const SaleHistoryRowsDiff* diff, const SalesHistoryFilter& filter,
                                  quint64 revision) {
    count_->setText(QString::number(result.rows.size()) + QStringLiteral(" บิล"));
    // 100 satang are one baht: 12345 becomes 123.45 before formatting.
    net_->setText(QStringLiteral("฿") + formatAdminMoney(double(result.netSatang) / 100.0));
    net_->update();
    for (const auto& entry : kHistoryKindNames) {
        const HistoryKind k = entry.first;
        PosChip* chip = chips_[size_t(k)];
        chip->setLabelText(historyKindLabel(k) + u' ' + QString::number(result.counts[size_t(k)]));
        chip->setSelected(k == kind_);
    }
    // Moves the rows out of the result, so their number has to be read before this, as the count
    // label does.
    model_->setRows(sales, std::move(result.rows),
                    diff ? std::optional<SaleHistoryRowsDiff>(*diff) : std::nullopt);
    // Kept for later answers: startFilter() compares the revision and searching() the filter with
    // what is on screen.
    index_->shown = filter;
    index_->shownRevision = revision;
}

// Starts the build of the first search texts and returns. Nothing happens while one is out, once
// there are texts, or if this very list has failed before; a newer list after a failure is tried
// again.
void SalesHistoryPage::prepareTexts(const SaleHistoryModel::Sales& sales, quint64 revision) {
    Index& idx = *index_;
    // Later revisions' texts are made from these on the filter thread.
    if (idx.building || idx.texts || idx.textsFailed == sales) return;
    idx.building = true;
    auto out = std::make_shared<Texts>();
    QPointer<SalesHistoryPage> self(this);
    auto error = std::make_shared<QString>();
    platform::runOnWorker(
        [sales, out, error] {
            // The error is handed over as text, so that the callback on the event loop can let the
            // search go on without texts. An empty text means success.
            try {
                *out = std::make_shared<const SalesHistorySearchIndex>(
                    SalesHistorySearchIndex::build(sales, nullptr));
            } catch (...) {
                *error = platform::errorTypeName(std::current_exception());
            }
        },
        [self, held = HeldList(sales), revision, out, error] {
            // The page closed during the build. The finished texts would otherwise be freed on the
            // event loop with the last copy of out.
            if (!self) {
                dropTexts(*out);
                return;
            }
            Index& idx = *self->index_;
            idx.building = false;
            if (!error->isEmpty()) {
                // The search matches the bills' own fields instead.
                platform::debugLog(QStringLiteral("sales history search texts failed: ") + *error);
                dropList(idx.textsFailed);
                idx.textsFailed = held.get();
                // The waiting search goes ahead: for the failed list rebuild() no longer waits for
                // texts, and if the list has moved on it starts a build for the newer one.
                if (self->searchWaiting_ && !idx.filtering) self->rebuild();
                return;
            }
            // Texts of an older revision are still the base of the next,
            // while a big slice is shown.
            if (!idx.textsWanted &&
                (*out)->sales() != self->ctx_.providers().read(reportSalesProvider).value()) {
                dropTexts(*out);
                return;
            }
            idx.adopt(std::move(*out), revision);
            // Runs the search that waited for these texts. Without one nothing is needed, as the
            // next filter takes them along by itself.
            if (self->searchWaiting_ && !idx.filtering) self->rebuild();
        });
}

namespace {

// What a filter hands back to the event loop; the texts it made, if any,
// are freed on a worker unless the page takes them.
struct FilterOut {
    SalesHistoryResult result;
    SaleHistoryRowsDiff diff;
    // Empty when the filter ran through.
    QString error;
    Texts texts;
    quint64 textsRevision = 0;
    FilterOut() = default;
    FilterOut(const FilterOut&) = delete;
    FilterOut& operator=(const FilterOut&) = delete;
    ~FilterOut() { dropTexts(texts); }
};

}  // namespace

// Sends the wanted filter to the page's thread, one at a time. The inputs are copied first,
// because wanted and its list may change on the event loop while the thread works. If a filter is
// already out, its callback sees to what is wanted by then.
void SalesHistoryPage::startFilter() {
    Index& idx = *index_;
    if (idx.filtering || !idx.wantedSales) return;
    idx.filtering = true;
    const SaleHistoryModel::Sales sales = idx.wantedSales;
    const SalesHistoryFilter filter = idx.wanted;
    const quint64 revision = idx.wantedRevision;
    // The rows shown, so that the model is told only what moved.
    const quint64 generation = model_->generation();
    auto shown = std::make_shared<const std::pair<SaleHistoryModel::Sales, std::vector<int>>>(
        model_->sales(), model_->rows());
    auto out = std::make_shared<FilterOut>();
    QPointer<SalesHistoryPage> self(this);
    // A new flag rather than a reset one, so that an earlier filter which was told to stop stays
    // stopped.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    idx.running = filter;
    idx.stop = stop;
    // The done callback is dropped when the page is gone; the page waits for
    // the thread when it goes.
    idx.lane.start([page = static_cast<QObject*>(this), self, sales, filter, revision,
                    base = idx.texts, baseRevision = idx.textsRevision, lane = idx.laneTexts,
                    wantTexts = idx.textsWanted, shown, out, stop, generation]() mutable {
        Index::LaneTexts& made = *lane;
        try {
            // The newest texts there are: the last made here, or the first
            // ones from the workers.
            if (base && (!made.texts || baseRevision > made.revision)) {
                // The older texts end up in base and are dropped below. If the thread holds texts
                // of revision 6 and the page passes 5, the thread keeps its own.
                std::swap(made.texts, base);
                made.revision = baseRevision;
            }
            dropTexts(base);
            // This revision's texts, made from the last ones before the
            // search needs them (a revision without a search makes them for
            // the next keystroke).
            const bool searched = !filter.query.isEmpty();
            // Texts are only carried forward: a filter for an older list must not replace newer
            // ones. Without a base nothing is built here, as the first texts come from
            // prepareTexts().
            if (made.texts && made.texts->sales() != sales && revision > made.revision &&
                (searched || wantTexts) && !stop->load(std::memory_order_relaxed)) {
                Texts next = std::make_shared<const SalesHistorySearchIndex>(
                    SalesHistorySearchIndex::build(sales, made.texts.get()));
                // Swapped in only after the build has succeeded, so an exception leaves the last
                // texts and their revision matching and usable as the next base.
                std::swap(made.texts, next);
                dropTexts(next);
                made.revision = revision;
                // The page gets the same object the thread keeps, not a copy, so both can read it
                // and neither may change it.
                out->texts = made.texts;
                out->textsRevision = revision;
            }
            out->result = filterSalesHistoryOnWorkers(*sales, made.texts.get(), filter, stop.get());
            // A stopped filter leaves a partial result that is not shown, so the diff is not worth
            // its time.
            if (!stop->load(std::memory_order_relaxed))
                out->diff =
                    saleHistoryRowsDiff(*shown->first, shown->second, *sales, out->result.rows);
        } catch (...) {
            out->error = platform::errorTypeName(std::current_exception());
        }
        // The shown list may be the last copy by now: not freed on this thread.
        platform::freeOnWorker(
            std::const_pointer_cast<std::pair<SaleHistoryModel::Sales, std::vector<int>>>(
                std::move(shown)));
        // Posting through the raw pointer works because ~Index() waits for this thread. self is
        // only looked at in the callback, as a QPointer belongs to the thread of its object.
        QMetaObject::invokeMethod(
            page,
            [self, held = HeldList(std::move(sales)), filter, revision, generation, out, stop] {
                if (!self) return;
                Index& idx = *self->index_;
                // Taken before the stop flag is looked at: texts finished by an overtaken filter
                // are still a good base for the next one. The exchange leaves null behind, so
                // FilterOut does not drop what the page took.
                if (out->texts) idx.adopt(std::exchange(out->texts, nullptr), out->textsRevision);
                // Stopped for another search, which is out by now.
                if (stop->load(std::memory_order_relaxed)) return;
                idx.filtering = false;
                if (!out->error.isEmpty()) {
                    // The bills shown stay; the next change tries again.
                    platform::debugLog(QStringLiteral("sales history filter failed: ") +
                                       out->error);
                    // With nothing wanted any more the failed filter is not started again at once,
                    // and refreshing() turns false.
                    dropList(idx.wantedSales);
                    self->updateControls();
                    return;
                }
                const SaleHistoryModel::Sales& sales = held.get();
                const bool sameSearch = idx.wantedSales && sameFilter(idx.wanted, filter);
                // Only the list moved on (a sale at the till): this answer
                // stands until the newer list's lands.
                const bool current = sameSearch && idx.wantedSales == sales;
                // Say the wanted list is revision 8 and this answer is of 7 for the same search.
                // With 6 on screen it is shown and the filter for 8 follows; with 8 already on
                // screen it is dropped, as it would bring back older bills.
                const bool answers = sameSearch && revision >= idx.shownRevision;
                if (answers && self->model_->generation() == generation) {
                    // A null list marks the want as answered. If a newer list is wanted it stays,
                    // and startFilter() below picks it up.
                    if (current) dropList(idx.wantedSales);
                    self->showResult(sales, std::move(out->result), &out->diff, filter, revision);
                    // Must follow showResult(), so that the next diff starts from the rows just
                    // put into the model.
                    if (!current) self->startFilter();
                    // Gives a newer list a chance after a failed build; in the usual case with
                    // texts at hand it returns at once.
                    if (idx.textsWanted)
                        self->prepareTexts(
                            self->ctx_.providers().read(reportSalesProvider).value(),
                            self->ctx_.providers().read(reportSalesProvider).revision());
                    self->updateControls();
                } else if (idx.wantedSales) {
                    // Overtaken by a keystroke, or the shown rows changed: the
                    // wanted one next.
                    self->rebuild();
                }
            },
            Qt::QueuedConnection);
    });
}

// Sets everything that follows from the current state except the bills and the chips, so it can be
// called again freely, also without a new result.
void SalesHistoryPage::updateControls() {
    const bool loadingNow = loading();
    const QDate now = today();
    const bool oneDay = period_.unit() == ReportPeriodUnit::day;
    const QDate day = period_.start().value_or(now);
    previousDay_->setVisible(oneDay);
    nextDay_->setVisible(oneDay);
    previousDay_->setEnabled(oneDay && day > PosPeriodSelector::firstAllowedDate());
    nextDay_->setEnabled(oneDay && day < now);
    // Hidden only when the page already shows today as a single day.
    today_->setVisible(!oneDay || day != now);

    sync_->setEnabled(!loadingNow);
    sync_->setVisible(!loadingNow);
    syncSpinner_->setVisible(loadingNow);
    progress_->setVisible(loadingNow);
    const ReportSalesState& source = ctx_.providers().read(reportSalesSourceProvider).state();
    // The source's own error comes before the one noted by runPull(). While loading the row stays
    // hidden, so an old error does not stand beside the spinner.
    const std::optional<QString> error = source.error ? source.error : pullError_;
    failure_->setVisible(error.has_value() && !loadingNow);
    failure_->setToolTip(error.value_or(QString()));
    failureText_->setToolTip(failure_->toolTip());
    updateEmpty(loadingNow);
}

void SalesHistoryPage::updateEmpty(bool loadingNow) {
    // Exactly one of the list, the loading line and the empty panel is shown. Rows already there
    // stay visible during a load.
    const bool none = model_->rowCount() == 0;
    view_->setVisible(!none);
    loadingText_->setVisible(none && loadingNow);
    empty_->setVisible(none && !loadingNow);
    if (!none || loadingNow) return;
    // The search is named before the kind, in the order in which resetFilter() undoes them.
    if (!salesHistoryQuery(search_->text()).isEmpty()) {
        emptyTitle_->setText(QStringLiteral("ไม่พบรายการที่ค้นหา"));
        emptyLine_->setText(QStringLiteral("ลองค้นหาด้วยเลขบิล ชื่อสมาชิก หรือสินค้า"));
        emptyButton_->setText(QStringLiteral("ล้างการค้นหา"));
        emptyButton_->setMaterialIcon(MaterialIcon::close);
    } else if (kind_ != HistoryKind::all) {
        emptyTitle_->setText(QStringLiteral("ไม่พบบิลประเภทนี้"));
        emptyLine_->setText(period_.selectionLabel());
        emptyButton_->setText(QStringLiteral("ดูบิลทั้งหมด"));
        emptyButton_->setMaterialIcon(std::nullopt);
    } else {
        emptyTitle_->setText(QStringLiteral("ยังไม่มีรายการขาย"));
        emptyLine_->setText(period_.selectionLabel());
        emptyButton_->setText(QStringLiteral("ดูเดือนนี้"));
        emptyButton_->setMaterialIcon(std::nullopt);
    }
}

// The second test keeps big text stacked even on a wide card: a text scale of 1.25 gives 17.5 and
// passes, 1.3 gives 18.2 and does not.
void SalesHistoryPage::placeFilters() {
    const bool sideBySide =
        filterCard_->width() >= kSideBySideWidth && 14 * PosResponsive::textScale(this) <= 18;
    filterRow_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    chipStrip_->setMinimumWidth(sideBySide ? kChipStripWidth : 0);
    // With the minimum equal to the maximum the strip is fixed at 450 beside the search. Stacked,
    // QWIDGETSIZE_MAX lifts the limit again so that it can take the whole row.
    chipStrip_->setMaximumWidth(sideBySide ? kChipStripWidth : QWIDGETSIZE_MAX);
}

void SalesHistoryPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up on changes that came while the page was hidden. This runs on each showing, the
    // cloud pull below only on the first.
    if (dirty_) rebuild();
    if (firstShown_) return;
    firstShown_ = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { pullShopSales(); });
}

bool SalesHistoryPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filterCard_ && event->type() == QEvent::Resize) placeFilters();
    // The event is only watched, not consumed, so the card still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// ---- cloud pull -------------------------------------------------------------------

void SalesHistoryPage::pullShopSales() {
    // Does nothing without a shop or the permission, or while a pull is out, so both the button
    // and the first showing can call it freely.
    if (sessionStoreId().isEmpty() || pulling_ || !allowed()) return;
    // Set before updateControls(), which swaps the button for the spinner on account of it.
    pulling_ = true;
    pullError_.reset();
    updateControls();
    platform::detach(runPull(QPointer<SalesHistoryPage>(this)),
                     QStringLiteral("sales history pull"));
}

QCoro::Task<void> SalesHistoryPage::runPull(QPointer<SalesHistoryPage> self) {
    // A QCoro task runs at once up to its first wait, so the page still exists here. After the
    // wait both the page and the source may be gone and are checked again.
    QPointer<ReportSalesSource> source = &self->ctx_.providers().read(reportSalesSourceProvider);
    std::optional<QString> failure;
    try {
        co_await source->refresh();
        // refresh() can also return normally and leave its failure in the state, so both ways are
        // looked at.
        if (source && source->state().error) failure = QStringLiteral("ReportSalesSource.error");
    } catch (...) {
        failure = platform::errorTypeName(std::current_exception());
    }
    if (failure) platform::debugLog(QStringLiteral("sales history pull failed: ") + *failure);
    // Closed meanwhile: nothing more changes.
    if (!self) co_return;
    // The user gets the general message; the type of the error went to the log above.
    if (failure) self->pullError_ = kPullFailed;
    self->pulling_ = false;
    // Needed after a failure too, as it ends the spinner and shows the failure row.
    self->rebuild();
}

// ---- detail -----------------------------------------------------------------------

QCoro::Task<void> SalesHistoryPage::openDetail(Sale bill) {
    // The bill is moved into the coroutine, which then owns it for as long as it waits. self
    // replaces this, since the page may close meanwhile.
    return runOpenDetail(QPointer<SalesHistoryPage>(this), std::move(bill));
}

QCoro::Task<void> SalesHistoryPage::runOpenDetail(QPointer<SalesHistoryPage> self, Sale bill) {
    if (!self) co_return;
    const QString shop = StoreId::normalized(self->sessionStoreId());
    // Both ids are normalized before comparing, so different spellings of one shop match. A bill
    // of another shop, or a tap without a session, opens nothing.
    if (shop.isEmpty() || shop != StoreId::normalized(bill.storeId)) co_return;
    platform::EngineContext* ctx = &self->ctx_;
    co_await ctx->providers().read(saleQueueProvider).cacheHistoryReceipt(bill);
    // During the wait the page may have been closed or hidden, or the session may have moved to
    // another shop; the bill is then no longer opened over whatever is on screen.
    if (!self || !self->isVisible() || StoreId::normalized(self->sessionStoreId()) != shop)
        co_return;
    co_await openSaleDetail(self, bill.id, bill.storeId);
    // The bill or the list may have changed while the detail was open, so the page is filtered
    // again if it still exists.
    if (self) self->rebuild();
}

// ---- opening ----------------------------------------------------------------------

void registerSalesHistoryPage(platform::EngineContext& ctx) {
    // The page gets no parent here; it is handed to the router as it is made.
    registerRoutePage(ctx, QStringLiteral("/till/history"),
                      [](platform::EngineContext& c, const platform::RouterState&) -> QWidget* {
                          return new SalesHistoryPage(c);
                      });
}

// Goes through the router when context has one, so the page opens under its path. Otherwise the
// page is pushed directly with the engine found above context, and without an engine that way
// throws StateError.
QCoro::Task<void> showSalesHistorySheet(platform::ProviderContainer&, QWidget* context) {
    if (platform::Router* router = platform::Router::of(context)) {
        platform::SharedTask<platform::RouteResult> shown =
            router->push(QStringLiteral("/till/history"));
        co_await shown;
        co_return;
    }
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    if (!ctx) throw platform::StateError(QStringLiteral("No engine above this page"));
    // The page keeps a reference to the engine, so the engine has to outlive it.
    auto closed = pushPosPage(context, [ctx] { return new SalesHistoryPage(*ctx); });
    co_await closed;
}

}  // namespace korvanta
