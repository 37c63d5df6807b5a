#pragma once
// "/admin/stock-count": counting the shop's stock product by product, on
// one device or several at once, with cost and price corrected on the way,
// then applied in one step.
//
// AdminStockCountPageState holds the working state of one open page: the
// entries, the share of each changed product's line through the shop's
// stock-count draft (700 ms after the last change), the pull of the other
// devices' lines every 12 s, the apply and the stock sheet. The page shows
// it: search and scan, chips, a virtualised list of cards and the save
// button.
//
// Object names: search "stock_search", camera "stock_scan", refresh
// "stock_refresh" (spinner "stock_refresh_ring"), export "stock_export",
// banner "stock_banner", chips "stock_only_scanned", "stock_filter_all",
// "stock_filter_counted", "stock_filter_variance", list "stock_list", empty
// text "stock_empty", save "stock_save" (spinner "stock_save_ring"). A card
// "stock_card" holds "stock_card_name", "stock_card_by", fields
// "stock_cost", "stock_price", "stock_count" and values "stock_profit",
// "stock_old", "stock_diff". The apply question is "stock_count_apply".

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/domain/models/product.h"
#include "app/services/catalog/shop_stock_count_draft_store.h"
#include "app/services/sync/stock_ledger.h"
#include "platform/time/time_source.h"

class QDateTime;
class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class BarcodeSearchButton;
class CatalogIndex;
class PosButton;
class PosChip;
class PosSpinner;
class StockCountCardList;

// Registers the page of "/admin/stock-count".
void registerAdminStockCountPage(platform::EngineContext& ctx);

enum class StockCountFilter { all, counted, variance };

// Product id to number, in the order first entered; a removed id that is
// entered again goes to the end.
class OrderedAmounts {
public:
    bool contains(const QString& id) const { return values_.contains(id); }
    std::optional<double> value(const QString& id) const;
    void set(const QString& id, double value);
    bool remove(const QString& id);
    void clear();
    const QStringList& ids() const { return order_; }
    qsizetype size() const { return order_.size(); }
    bool isEmpty() const { return order_.isEmpty(); }
    const QHash<QString, double>& values() const { return values_; }

private:
    QHash<QString, double> values_;
    QStringList order_;
};

// The texts of a product's three fields, kept while the page is open.
struct StockCountFieldTexts {
    QString count;
    QString cost;
    QString price;
};

// What the stock sheet needs of the working state, copied so a worker may
// write it.
struct StockSheetInputs {
    QHash<QString, double> counted;
    QHash<QString, double> editedCost;
    QHash<QString, double> editedPrice;
    QHash<QString, QString> countedBy;
    QHash<QString, double> stock;
};

class AdminStockCountPageState : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPushDelayMs = 700;
    static constexpr qint64 kRefreshMs = 12000;
    static constexpr double kTolerance = 0.0001;
    static constexpr int kSearchLimit = 250;

    using Confirm = std::function<QCoro::Task<bool>(QString title, QString text)>;
    using Notify = std::function<void(const QString& text)>;
    using Download = std::function<QCoro::Task<bool>(QString fileName, QString text)>;

    explicit AdminStockCountPageState(platform::EngineContext& ctx, QObject* parent = nullptr);
    // Lines still waiting for their push are shared on the way out.
    ~AdminStockCountPageState() override;

    // The page's own dialog, notices and download (tests swap them).
    void setConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
    void setNotify(Notify notify) { notify_ = std::move(notify); }
    void setDownload(Download download) { download_ = std::move(download); }

    platform::EngineContext& ctx() const { return *ctx_; }

    // ---- derived -----------------------------------------------------------
    QString storeId() const;
    // The trimmed staff name, else the shop's name, else "เครื่องนี้".
    QString actor() const;
    int editCount() const;
    bool hasEdits() const;
    // "12", "12.5": the shortest text that reads back as the value.
    static QString strip(double value);
    // The trimmed text without commas as a finite number; none when it is
    // not one.
    static std::optional<double> parseNumber(const QString& text);
    double oldStock(const QString& productId) const;
    std::optional<double> differenceOf(const QString& productId) const;
    bool isVariance(const QString& productId) const;
    int varianceCount() const;
    double costOf(const Product& product) const;
    double priceOf(const Product& product) const;
    std::optional<double> profitOf(const Product& product) const;

    // ---- working state -----------------------------------------------------
    const OrderedAmounts& counted() const { return counted_; }
    const OrderedAmounts& editedCost() const { return editedCost_; }
    const OrderedAmounts& editedPrice() const { return editedPrice_; }
    const QHash<QString, QString>& countedBy() const { return countedBy_; }
    const ChangedProductIds& scanned() const { return scanned_; }
    const QSet<QString>& pending() const { return pending_; }
    bool saving() const { return saving_; }
    bool pulling() const { return pulling_; }
    bool pullInFlight() const { return pullInFlight_; }
    bool pushTimerActive() const { return pushTimer_.isActive(); }
    bool refreshTimerActive() const { return refreshTimer_.isActive(); }
    const QString& banner() const { return banner_; }
    // The banner, or the default text while it is empty.
    QString bannerText() const;

    // The product's field texts, made from its entries the first time.
    const StockCountFieldTexts& fieldsOf(const Product& product);
    // A field's text as typed; the entry follows through setCounted and
    // setMoney.
    void setCountText(const Product& product, const QString& text);
    void setCostText(const Product& product, const QString& text);
    void setPriceText(const Product& product, const QString& text);

    void addScanned(const QString& productId);

    // ---- operations --------------------------------------------------------
    QCoro::Task<void> bootstrapDraft();
    QCoro::Task<void> pullDraft(bool silent = false);
    // Takes the draft's lines, and forgets the entries of `removed` (lines
    // removed on any device) that this page has not changed since.
    void applyDraftLines(const StockCountDraft& draft, const QSet<QString>& removed = {});
    void setCounted(const QString& productId, const QString& text);
    // edits: editedCost or editedPrice; stored: the product's own value.
    void setMoney(const QString& productId, const QString& text, bool cost, double stored);
    void schedulePushLine(const QString& productId);
    QCoro::Task<void> pushLine(const QString& productId);
    QCoro::Task<void> apply();
    QCoro::Task<void> exportSheet();

    // "stock-count-yyyyMMdd-HHmm.csv" of a local time.
    static QString sheetFileName(const QDateTime& localTime);
    // The sheet of products already sorted by name.
    static QString sheetText(const QList<Product>& sortedProducts, const StockSheetInputs& inputs);
    StockSheetInputs sheetInputs() const;

Q_SIGNALS:
    // Entries of these products changed (empty: possibly any).
    void entriesChanged(const QStringList& productIds);
    // Banner, pulling, saving or the scanned set changed.
    void statusChanged();

private:
    StockCountDraftLine lineOf(const QString& productId) const;
    void pushDue();
    void notify(const QString& text) const;
    static QCoro::Task<void> runPull(QPointer<AdminStockCountPageState> self, bool silent);
    static QCoro::Task<void> runPush(QPointer<AdminStockCountPageState> self, QStringList ids);
    static QCoro::Task<void> runApply(QPointer<AdminStockCountPageState> self);
    static QCoro::Task<void> runExport(QPointer<AdminStockCountPageState> self);
    // Shares the lines in one save of the stored draft; needs no page.
    static QCoro::Task<void> shareLines(platform::EngineContext* ctx, QString storeId,
                                        QList<StockCountDraftLine> lines);

    platform::EngineContext* ctx_;
    Confirm confirm_;
    Notify notify_;
    Download download_;

    OrderedAmounts counted_;
    OrderedAmounts editedCost_;
    OrderedAmounts editedPrice_;
    QHash<QString, QString> countedBy_;
    ChangedProductIds scanned_;
    QSet<QString> pending_;
    // Changes per pending product, so a push clears only what it carried.
    QHash<QString, quint64> changes_;
    QString pushSlot_;
    bool pushWaiting_ = false;
    platform::ScopedTimer pushTimer_;
    platform::ScopedTimer refreshTimer_;
    bool saving_ = false;
    bool pulling_ = false;
    bool pullInFlight_ = false;
    QString banner_;
    QHash<QString, StockCountFieldTexts> fields_;
    // Drops the entries of `ids`; their fields show the product's own values.
    void forgetEntries(const QStringList& ids, const CatalogIndex& index);
};

// The name-sorted catalog, kept with the index and revision it was made
// from.
struct StockCountSorted {
    std::shared_ptr<const QList<Product>> products;
    // Places in products, by name.
    std::shared_ptr<const std::vector<int>> order;
    const CatalogIndex* index = nullptr;
    qint64 revision = -1;
};

class AdminStockCountPage : public QWidget {
    Q_OBJECT
public:
    // From this many products the name order is worked out on a worker.
    static constexpr qsizetype kWorkerProducts = 20000;
    // The rows of a worked-out order shown before the rest of it is in: a
    // few screens of cards.
    static constexpr qsizetype kFirstRows = 64;
    static constexpr int kStackedBelow = 720;

    explicit AdminStockCountPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminStockCountPage() override;

    AdminStockCountPageState* state() const { return state_; }

    // The products shown, in order (while the order is on its way, the
    // first rows of it).
    QList<Product> items() const;
    // The rows listed.
    qsizetype itemCount() const;
    bool onlyScanned() const { return onlyScanned_; }
    StockCountFilter filter() const { return filter_; }
    // Whether a name order is still on its way.
    bool sorting() const { return sorting_; }
    // Whether the list waits for the first rows of that order (the whole
    // catalog is listed from then on).
    bool firstRowsPending() const { return sorting_ && !firstRows_; }

    void setOnlyScanned(bool on);
    void setFilter(StockCountFilter filter);
    void scanProduct(const QString& text);

    QLineEdit* searchField() const { return search_; }
    StockCountCardList* list() const { return list_; }

    // Names lower-cased, then code units.
    static void sortByName(QList<Product>& products);
    // The places of products in that order; copies no product. onWorkers:
    // called on a worker, which splits the work with the others.
    static std::vector<int> nameOrder(const QList<Product>& products, bool onWorkers = false);
    // The first count places of that order, without ordering the rest.
    static std::vector<int> firstByName(const QList<Product>& products, qsizetype count,
                                        bool onWorkers = false);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void recompute();
    void showList(std::shared_ptr<const QList<Product>> base, std::vector<int> rows, bool all);
    void refreshChrome();
    void entriesChanged(const QStringList& ids);
    void catalogChanged();
    static QCoro::Task<void> runSort(QPointer<AdminStockCountPage> self, QList<Product> products,
                                     const CatalogIndex* index, qint64 revision);

    platform::EngineContext* ctx_;
    AdminStockCountPageState* state_;
    bool onlyScanned_ = true;
    StockCountFilter filter_ = StockCountFilter::all;
    StockCountSorted sorted_;
    bool sorting_ = false;
    bool stale_ = false;
    quint64 sortSerial_ = 0;
    const CatalogIndex* sortingIndex_ = nullptr;
    qint64 sortingRevision_ = -1;
    // The first rows of the order on its way, and how many rows it has.
    std::shared_ptr<const QList<Product>> firstRows_;
    qsizetype firstRowsOf_ = 0;
    qsizetype scannedShown_ = 0;

    QLineEdit* search_ = nullptr;
    BarcodeSearchButton* scan_ = nullptr;
    QWidget* refreshButton_ = nullptr;
    PosSpinner* refreshRing_ = nullptr;
    QLabel* banner_ = nullptr;
    PosChip* onlyChip_ = nullptr;
    PosChip* allChip_ = nullptr;
    PosChip* countedChip_ = nullptr;
    PosChip* varianceChip_ = nullptr;
    StockCountCardList* list_ = nullptr;
    QLabel* empty_ = nullptr;
    PosButton* save_ = nullptr;
    PosSpinner* saveRing_ = nullptr;
};

}  // namespace korvanta
