#pragma once
// "/admin/products/price-check": where the owner publishes the catalog as
// the shop's public price-check link, republishes it, switches it on or
// off, shows its QR and address, copies the address and saves the poster.
// The link is read once, when the page opens; publishing and switching
// show what the store answered.
//
// Object names: "price_check_setup", "pcheck_progress", "pcheck_error",
// "pcheck_link" (the switch row and card), "pcheck_switch", "pcheck_card",
// "pcheck_shop_name", "pcheck_qr", "pcheck_url", "pcheck_count",
// "pcheck_off", "pcheck_copy", "pcheck_poster", "pcheck_publish",
// "pcheck_note".

#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class QProgressBar;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;
class PosSwitch;
struct PriceCheckLink;

void registerPriceCheckSetupPage(platform::EngineContext& ctx);

// The QR of the address, square and at most kMaxSide wide, its modules
// drawn without smoothing.
class PriceCheckQrView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSide = 280;
    explicit PriceCheckQrView(QWidget* parent = nullptr);
    void setImage(QImage image);
    const QImage& image() const { return image_; }
    QSize sizeHint() const override { return {kMaxSide, kMaxSide}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class PriceCheckSetupPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQrPixels = 900;
    static constexpr int kMaxColumnWidth = 640;
    static constexpr const char* kPosterFileName = "qr-price-check.pdf";

    explicit PriceCheckSetupPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~PriceCheckSetupPage() override;

    // The shown link; null before a load gave one or when there is none.
    const std::shared_ptr<const PriceCheckLink>& link() const { return link_; }
    bool busy() const { return busy_; }
    const QString& error() const { return error_; }
    // The address whose QR is shown (or being drawn).
    const QString& qrAddress() const { return qrAddress_; }

    void publish();
    void toggle(bool enabled);
    void copy();
    void poster();

private:
    friend struct PriceCheckSetupSteps;
    void refresh();
    void showQrOf(const QString& address);

    platform::EngineContext* ctx_;
    std::shared_ptr<const PriceCheckLink> link_;
    bool busy_ = true;
    QString error_;
    QString qrAddress_;

    QProgressBar* progress_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* linkSection_ = nullptr;
    PosSwitch* switch_ = nullptr;
    QLabel* shopName_ = nullptr;
    PriceCheckQrView* qr_ = nullptr;
    QLabel* url_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* off_ = nullptr;
    PosButton* copy_ = nullptr;
    PosButton* poster_ = nullptr;
    PosButton* publish_ = nullptr;
};

}  // namespace korvanta
