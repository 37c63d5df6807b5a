#pragma once
// "/admin/pack-stock": packs (case, pack, box) linked to the unit product
// whose stock they hold, how many units one pack is, and breaking packs
// into units by hand. A link is two fields of the pack (packOfId,
// packQty) and one of the unit product (breakPackId); a save, unlink or
// break changes the index (and the ledger for a break) at once, then
// stores the changed products as patches.
//
// Object names: "pack_search", "pack_scan", "pack_filter_<value>",
// "pack_list", "pack_empty", "pack_add" (app bar), "pack_new" (floating);
// the link editor "pack_link_sheet" with "pack_unit_<label>",
// "pack_pick_pack", "pack_pick_unit", "pack_qty", "pack_qty_hint",
// "pack_save"; the break page "pack_break" with "pack_break_qty",
// "pack_break_cancel", "pack_break_ok"; the unlink question "pack_unlink".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/product.h"
#include "app/features/admin/products/stock_move_kit.h"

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
class StockLedger;

void registerAdminPackStockPage(platform::EngineContext& ctx);

enum class PackFilter { all, crate, pack, box };
// "ทั้งหมด", "ลัง", "แพ็ค", "กล่อง".
QString packFilterLabel(PackFilter filter);

// A listed link: copies of both products carrying the ledger's stock.
struct PackLink {
    Product pack;
    Product unit;
};

// The listed links: one pass over the index, sorted by the pack's name.
QList<PackLink> packStockLinks(const CatalogIndex& index, const StockLedger& ledger,
                               PackFilter filter, const QString& search);

// What one link card shows.
struct PackLinkCard {
    QString id;  // the pack's
    QString badge;
    QString name;
    QString rule;  // "1 <pack unit> = <q> <unit> · <unit name>"
    QString packStock;
    QString unitStock;
    static PackLinkCard of(const PackLink& link);
    bool operator==(const PackLinkCard&) const = default;
};

// A card's texts are made when it is painted: a rebuild of thousands of
// links formats nothing.
class PackLinkModel : public KeyedRowsModel<PackLink> {
public:
    explicit PackLinkModel(QObject* parent = nullptr);
    void setLinks(QList<PackLink> links);
    PackLinkCard cardAt(int row) const { return PackLinkCard::of(rows().at(row)); }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class PackLinkView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kEditPart = 2;
    static constexpr int kUnlinkPart = 3;
    static constexpr int kBreakPart = 4;

    explicit PackLinkView(PackLinkModel* model, QWidget* parent = nullptr);
    PackLinkModel* links() const { return model_; }
    // In viewport coordinates.
    QRect partRect(int row, int part) const;

protected:
    int rowPartAt(int row, const QRect& rowRect, const QPoint& point) const override;
    QString partToolTip(int row, int part) const override;

private:
    PackLinkModel* model_;
};

// The link editor: two product slots, the pack's unit label and the number
// of units in one pack; the save button hands them to onSave and closes.
class PackLinkSheet : public QWidget {
    Q_OBJECT
public:
    using OnSave = std::function<void(Product pack, Product unit, double qty, QString label)>;

    PackLinkSheet(platform::EngineContext& ctx, OnSave onSave,
                  std::optional<PackLink> existing = std::nullopt, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    const std::optional<Product>& pack() const { return pack_; }
    const std::optional<Product>& unit() const { return unit_; }
    QLineEdit* qtyField() const { return qty_; }
    void setLabel(const QString& label);
    void setPack(const Product& product);
    void setUnit(const Product& product);
    void pickPack();
    void pickUnit();
    void save();

private:
    void refresh();
    static QCoro::Task<void> runPick(QPointer<PackLinkSheet> self, bool packSide);

    platform::EngineContext* ctx_;
    OnSave onSave_;
    std::optional<Product> pack_;
    std::optional<Product> unit_;
    QString label_ = QStringLiteral("แพ็ค");
    QList<PosChip*> chips_;
    PosButton* packSlot_ = nullptr;
    PosButton* unitSlot_ = nullptr;
    QLabel* qtyLabel_ = nullptr;
    QLabel* qtyHint_ = nullptr;
    QLineEdit* qty_ = nullptr;
};

class AdminPackStockPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminPackStockPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    PackLinkView* list() const { return view_; }
    const QList<PackLink>& shown() const;
    PackFilter filter() const { return filter_; }
    void setFilter(PackFilter filter);

    void openAddLink();
    void openEditLink(const PackLink& link);
    void saveLink(Product unit, Product pack, QString label, double qty);
    void unlink(const Product& pack);
    void breakPack(const PackLink& link);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void partTapped(int row, int part);
    static QCoro::Task<void> runUnlink(QPointer<AdminPackStockPage> self, Product pack);
    static QCoro::Task<void> runBreak(QPointer<AdminPackStockPage> self, PackLink link);
    // Stores the changed products; the success notice only after the save.
    static QCoro::Task<void> store(QPointer<AdminPackStockPage> self, platform::EngineContext* ctx,
                                   QList<Product> changed, bool stockMoved, QString done);

    platform::EngineContext* ctx_;
    PackFilter filter_ = PackFilter::all;
    QLineEdit* search_ = nullptr;
    BarcodeSearchButton* scan_ = nullptr;
    QList<PosChip*> chips_;
    PackLinkModel* model_ = nullptr;
    PackLinkView* view_ = nullptr;
    QLabel* empty_ = nullptr;
    bool built_ = false;
    bool stale_ = false;
};

}  // namespace korvanta
