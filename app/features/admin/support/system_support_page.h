#pragma once
// "/admin/after-sales": the shop reports problems to the system operator
// and follows its cases. The page makes its own SystemSupportStore, loads
// it with the session's shop and disposes it when it goes; the report form,
// the case detail and the tracking dialog act on that store.
//
// Object names: floating button "support_report", "support_track_open",
// search "support_search", chips "support_chip_all", "support_chip_pending"
// and "support_chip_<status>", message "support_message" with
// "support_retry", ring "support_loading", cards "support_case_<n>" (n from 0),
// empty texts "support_empty". Form: "support_form_category",
// "support_form_title", "support_form_detail", "support_form_contact",
// their errors "support_form_title_error" and "support_form_detail_error",
// "support_form_error", "support_form_send". Detail: "support_detail_title",
// "support_detail_label", "support_detail_times", "support_detail_reply",
// rows "support_history_<n>" (last entry first), "support_detail_copy",
// "support_detail_resend". Dialog: "support_track_dialog" with
// "support_track_field", "support_track_cancel", "support_track_confirm".

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/json/json_fwd.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;
class PosChip;
class PosRecordTile;
class PosSpinner;
class SystemSupportStore;

// Registers the page of "/admin/after-sales".
void registerSystemSupportPage(platform::EngineContext& ctx);

// Engine service: where "คัดลอกรหัสติดตาม" puts the key (the system
// clipboard when none is installed).
struct SupportClipboard {
    std::function<void(const QString&)> setText;
};

// The status label; "" for an unknown status.
QString supportStatusLabel(const QString& status);
// The category label; "" for an unknown key.
QString supportCategoryLabel(const QString& category);
// "รอส่งจากเครื่อง" for a pending case, else its status label, "รออัปเดต"
// for an unknown one.
QString supportCaseLabel(const platform::Json& record);
// An ISO time in shop time as "d/M/<Buddhist year> HH:mm"; "" when the value
// is not a readable time.
QString supportTimeText(const platform::Json& value);
// Whether a case passes the filter ("" all, "pending", or a status) and the
// search (lower-cased "title detail" holds the lower-cased search).
bool supportCaseShown(const platform::Json& record, const QString& filter, const QString& search);

class SystemSupportPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNoticeMs = 4000;

    explicit SystemSupportPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~SystemSupportPage() override;

    // Null until a shop other than the demo shop was seen.
    SystemSupportStore* store() const { return store_; }
    bool showsDemoNotice() const;
    QString filter() const { return filter_; }
    void setFilter(const QString& filter);
    // The keys of the cards shown, in their order.
    QStringList shownKeys() const;
    QString emptyText() const;

    void openReportForm();
    void openCase(const QString& key);
    void openTracking();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sessionChanged();
    void loadWhenShown();
    void storeChanged();
    void applyFilter();
    QWidget* buildMain();
    static QCoro::Task<void> runTracking(QPointer<SystemSupportPage> self);

    platform::EngineContext* ctx_;
    SystemSupportStore* store_ = nullptr;
    QString handedStoreId_;
    bool handedAny_ = false;
    bool loadDue_ = false;
    QString filter_;

    QStackedLayout* stack_ = nullptr;
    QWidget* main_ = nullptr;
    QWidget* demo_ = nullptr;
    PosButton* report_ = nullptr;
    QLineEdit* search_ = nullptr;
    QHash<QString, PosChip*> chips_;
    QWidget* messageRow_ = nullptr;
    QLabel* message_ = nullptr;
    PosSpinner* loading_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    QWidget* cardsHost_ = nullptr;
    QWidget* empty_ = nullptr;
    QList<QPair<QString, PosRecordTile*>> tiles_;
    std::vector<platform::Json> records_;  // beside tiles_
    QHash<QString, bool> tileShown_;
};

// The report form, pushed over the list.
class SupportReportForm : public QWidget {
    Q_OBJECT
public:
    SupportReportForm(SystemSupportStore* store, QString shopName, QWidget* parent = nullptr);

    bool isSending() const { return sending_; }
    // Validates and sends; closes on success.
    void send();

private:
    void setSending(bool sending);
    static QCoro::Task<void> runSend(QPointer<SupportReportForm> self,
                                     QPointer<SystemSupportStore> store, QString category,
                                     QString contact, QString detail, QString shopName,
                                     QString title);

    QPointer<SystemSupportStore> store_;
    QString shopName_;
    bool sending_ = false;
    QComboBox* category_ = nullptr;
    QLineEdit* title_ = nullptr;
    QLabel* titleError_ = nullptr;
    QPlainTextEdit* detail_ = nullptr;
    QLabel* detailError_ = nullptr;
    QLineEdit* contact_ = nullptr;
    QLabel* error_ = nullptr;
    PosButton* button_ = nullptr;
    PosSpinner* ring_ = nullptr;
};

// One case with the operator's reply and history.
class SupportCaseDetail : public QWidget {
    Q_OBJECT
public:
    SupportCaseDetail(platform::EngineContext& ctx, SystemSupportStore* store, QString key,
                      QWidget* parent = nullptr);

private:
    void rebuild();
    void copyKey();

    platform::EngineContext* ctx_;
    QPointer<SystemSupportStore> store_;
    QString key_;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace korvanta
