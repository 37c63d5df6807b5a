#pragma once
// "/admin/price-tags": staff pick products, set how many tags each gets and
// print them on a NIIMBOT printer, a direct label printer or through the
// system print dialog, or share them as a PDF. Nothing of the page is
// stored: the selection and the print job live while the page is open.
//
// Object names: "price_tag_printer", "price_tag_selection_area", "price_tag_search",
// "price_tag_scan", "price_tag_clear_all", "price_tag_form", "price_tag_summary",
// "price_tag_size_check", "price_tag_list" (painted rows, each a product with
// its check box, count controls and remove button), "price_tag_empty"; the action bar's
// "sticker_stop_print", "price_tag_share" and "price_tag_print"; the size
// check dialog "price_tag_size_dialog" with "price_tag_size_dialog_title",
// "price_tag_size_dialog_text" and "price_tag_size_dialog_close".

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/services/print/pdf_print_dialog.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;
class PriceTagListModel;
class PriceTagListView;
struct Product;
struct ShopSettings;
class PosSpinner;
class StickerPrintJob;
class StickerPrintProgressCard;
struct PriceTagJob;

// Registers the page of "/admin/price-tags".
void registerAdminPriceTagsPage(platform::EngineContext& ctx);

// The system print dialog the page opens (tests answer it instead).
struct PriceTagsPrintDialog {
    PrintDialogLauncher launcher;  // empty: the system dialog
};

class AdminPriceTagsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxCopies = 99;
    static constexpr int kSearchLimit = 200;
    static constexpr int kNarrowRow = 600;

    explicit AdminPriceTagsPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminPriceTagsPage() override;

    // The selection: product id and tag count, in the order selected.
    const std::vector<std::pair<QString, int>>& copies() const { return copies_; }
    const QStringList& pinned() const { return pinned_; }
    const QSet<QString>& hidden() const { return hidden_; }
    bool busy() const { return busy_; }
    bool printing() const { return printing_; }
    StickerPrintJob* job() const { return job_.get(); }
    StickerPrintProgressCard* card() const { return card_; }
    PriceTagListView* listView() const { return view_; }

    // The visible list: pinned and selected products, then search results
    // not removed; selected first in selection order, the rest by name.
    QList<Product> filtered() const;
    // The selection as print jobs; products gone from the catalog are skipped.
    QList<PriceTagJob> jobs() const;
    int copiesOf(const QString& id) const;

    void toggle(const QString& id);
    void setCopies(const QString& id, int count);
    void removeProduct(const QString& id);
    void clearList();
    void scanProduct(const QString& code);
    void showSizeCheck();
    void print();
    void share();

protected:
    void showEvent(QShowEvent* event) override;

private:
    using Action = std::function<QCoro::Task<void>()>;
    static QCoro::Task<void> run(QPointer<AdminPriceTagsPage> self, Action action);
    // Builds and prints the job; the job stays alive until this returns.
    static QCoro::Task<void> printStep(QPointer<AdminPriceTagsPage> self,
                                       std::shared_ptr<StickerPrintJob> job, ShopSettings settings,
                                       QList<PriceTagJob> jobs, platform::EngineContext* ctx);
    static QCoro::Task<void> shareStep(QPointer<AdminPriceTagsPage> self,
                                       platform::EngineContext* ctx);

    int indexOf(const QString& id) const;
    bool selected(const QString& id) const { return indexOf(id) >= 0; }
    void notice(const QString& text);
    void setJob(std::shared_ptr<StickerPrintJob> job);
    void scrollToTop();
    void refresh();
    void rebuildList();
    void refreshActions();
    void tapPart(int row, int part);

    platform::EngineContext* ctx_;
    std::vector<std::pair<QString, int>> copies_;
    QStringList pinned_;
    QSet<QString> hidden_;
    bool busy_ = false;
    bool printing_ = false;
    std::shared_ptr<StickerPrintJob> job_;
    QMetaObject::Connection jobChanges_;
    bool focusedOnce_ = false;
    bool listed_ = false;
    bool listStale_ = false;  // the list's inputs changed while hidden

    QAbstractButton* printerButton_ = nullptr;
    QWidget* selectionArea_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* scanButton_ = nullptr;
    PosButton* clearAll_ = nullptr;
    PosButton* formButton_ = nullptr;
    QLabel* summary_ = nullptr;
    PosButton* sizeCheck_ = nullptr;
    QVBoxLayout* cardSlot_ = nullptr;
    StickerPrintProgressCard* card_ = nullptr;
    PriceTagListModel* model_ = nullptr;
    PriceTagListView* view_ = nullptr;
    QLabel* empty_ = nullptr;
    PosButton* stopButton_ = nullptr;
    PosButton* shareButton_ = nullptr;
    PosButton* printButton_ = nullptr;
    PosSpinner* printSpinner_ = nullptr;
};

}  // namespace korvanta
