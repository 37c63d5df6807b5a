#pragma once
// The public price-check page ("/p/:shortCode", "/price-check/:storeId",
// "/:storePhone"): a customer scans or types a barcode and sees the product's
// name, picture and shelf price as the price-check function answers it. Works
// without a shop session and reads nothing of the shop on this device.

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "platform/json/json_fwd.h"

class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

using platform::Json;

class PosButton;
class PosChromeAppBar;
class PosSpinner;

// A product picture, 180 high and fitted inside: a "data:" URI decoded, or a
// web address, both through the shared image loader; the red cart icon when it
// cannot be shown.
class EmbeddedPriceImage : public QLabel {
    Q_OBJECT
public:
    static constexpr int kHeight = 180;
    EmbeddedPriceImage(platform::EngineContext& ctx, QString reference, QWidget* parent = nullptr);
    // Whether the picture (not the cart icon) is shown.
    bool showsPicture() const { return picture_; }
    bool settled() const { return settled_; }

private:
    static QCoro::Task<void> loadFor(QPointer<EmbeddedPriceImage> self,
                                     platform::EngineContext* ctx, QString reference);
    void showCart();
    bool picture_ = false;
    bool settled_ = false;
};

// "฿" and the number with comma thousands and at most two decimals.
QString priceCheckPriceText(double value);
// The barcode rule: 1 to 64 of 0-9, A-Z, a-z, ".", "_", "-".
bool isPriceCheckBarcode(const QString& code);

struct PriceCheckPageInputs {
    QString storeId;
    QString token;
    QString shortCode;
    QString publicStoreId;
};

class PriceCheckPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 560;

    struct State {
        bool busy = true;
        bool scanning = false;
        bool ready = false;
        bool searched = false;
        QString shopName = QStringLiteral("เช็กราคาสินค้า");
        std::optional<QString> error;
        std::shared_ptr<const Json> product;  // null: none
    };
    // Opens the camera scanner from a widget; the code read or none.
    using Scanner = std::function<QCoro::Task<std::optional<QString>>(QWidget*)>;

    PriceCheckPage(platform::EngineContext& ctx, PriceCheckPageInputs inputs, Scanner scanner = {},
                   QWidget* parent = nullptr);
    ~PriceCheckPage() override;

    const State& state() const { return state_; }
    const PriceCheckPageInputs& inputs() const { return inputs_; }

    QCoro::Task<void> load();
    QCoro::Task<void> lookup(std::optional<QString> code = std::nullopt);
    QCoro::Task<void> scan();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> loadFor(QPointer<PriceCheckPage> self);
    static QCoro::Task<void> lookupFor(QPointer<PriceCheckPage> self, std::optional<QString> code);
    static QCoro::Task<void> scanFor(QPointer<PriceCheckPage> self);
    QCoro::Task<Json> fetch(std::optional<QString> barcode);
    void refresh();
    void rebuildProductCard();

    platform::EngineContext& ctx_;
    PriceCheckPageInputs inputs_;
    Scanner scanner_;
    State state_;

    PosChromeAppBar* appBar_ = nullptr;
    PosButton* scan_ = nullptr;
    QLineEdit* barcode_ = nullptr;
    PosButton* check_ = nullptr;
    PosSpinner* spinner_ = nullptr;
    QLabel* error_ = nullptr;
    PosButton* retry_ = nullptr;
    QWidget* notFound_ = nullptr;
    QWidget* productHost_ = nullptr;
    QWidget* productCard_ = nullptr;
};

// Hands the page to the route table for its three public routes.
void registerPriceCheckPages(platform::EngineContext& ctx, PriceCheckPage::Scanner scanner = {});

}  // namespace korvanta
