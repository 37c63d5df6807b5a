#pragma once
// The shop's cloud receipts behind the reports: loaded on demand, the last
// good load kept when a reload fails.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"
#include "platform/state/change_notifier.h"
#include "platform/time/date_time.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct ReportSalesState {
    // The cloud sales as last loaded; never null, shared and immutable.
    std::shared_ptr<const SaleList> sales = std::make_shared<const SaleList>();
    bool loading = false;
    std::optional<QString> error;
    std::optional<platform::DateTime> loadedAt;  // device-local
};

using ReportSalesLoader = std::function<QCoro::Task<QList<Sale>>(QString storeId)>;

class ReportSalesSource : public platform::ChangeNotifier {
    Q_OBJECT
public:
    static QString loadFailedMessage() {
        return QStringLiteral("โหลดประวัติจากคลาวด์ไม่ครบ แสดงข้อมูลที่มีในเครื่องและที่โหลดไว้ก่อนหน้า");
    }

    // Without a loader: every receipt of the shop (SaleCloudSync::
    // pullAllForReports without bounds). Starts one refresh on the next turn
    // of the event loop.
    ReportSalesSource(platform::EngineContext& ctx, QString storeId, ReportSalesLoader loader = {});
    // Discards the source: a load still running is dropped when it ends.
    ~ReportSalesSource() override;

    const QString& storeId() const;
    const ReportSalesState& state() const;
    // Does nothing while loading or for an empty store id; a failure becomes
    // the state's error, never an exception.
    QCoro::Task<void> refresh();

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
    platform::ScopedTimer first_;
};

}  // namespace korvanta
