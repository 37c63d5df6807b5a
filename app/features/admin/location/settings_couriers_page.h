#pragma once
// "/admin/settings/couriers": the shop's delivery couriers and the
// commission each earns, and the editor that adds or changes one. The list
// page stores what the editor answers; the editor stores nothing.
//
// Object names, list: ring "couriers_loading", empty state "couriers_empty",
// rows "courier_row_<id>" with their menu buttons "courier_menu_<id>" and
// actions "courier_edit", "courier_toggle", "courier_delete"; add button
// "couriers_add". Editor: "courier_name", "courier_phone", parts
// "courier_kind_percent" / "courier_kind_fixed", "courier_value" (suffix
// "courier_value_suffix", label "courier_value_label"), "courier_save".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/domain/models/delivery.h"

class QLabel;
class QLineEdit;
class QMenu;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosChip;
class PosSpinner;

class SettingsCouriersPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCouriersPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~SettingsCouriersPage() override;

    bool loading() const { return loading_; }
    const QList<DeliveryCourier>& couriers() const { return couriers_; }

    void reload();
    void edit(std::optional<DeliveryCourier> existing);
    void toggleActive(const DeliveryCourier& courier);
    void remove(const DeliveryCourier& courier);

private:
    static QCoro::Task<void> runReload(QPointer<SettingsCouriersPage> self);
    static QCoro::Task<void> runEdit(QPointer<SettingsCouriersPage> self,
                                     std::optional<DeliveryCourier> existing, QString storeId);
    static QCoro::Task<void> runToggle(QPointer<SettingsCouriersPage> self, DeliveryCourier courier,
                                       QString storeId);
    static QCoro::Task<void> runRemove(QPointer<SettingsCouriersPage> self, DeliveryCourier courier,
                                       QString storeId);
    QString storeId() const;
    void rebuildRows();

    platform::EngineContext* ctx_;
    QList<DeliveryCourier> couriers_;
    bool loading_ = true;
    PosSpinner* ring_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* scroll_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

class CourierEditorPage : public QWidget {
    Q_OBJECT
public:
    CourierEditorPage(platform::EngineContext& ctx, QString storeId,
                      std::optional<DeliveryCourier> existing, QWidget* parent = nullptr);

    // The existing value's text: no decimals when whole, else one.
    static QString valueText(double value);
    // The text trimmed, "," removed, read as a decimal; 0 when it does not
    // read.
    static double parseValue(const QString& text);

    CourierCommissionKind kind() const { return kind_; }
    void chooseKind(CourierCommissionKind kind);
    void save();

private:
    void toast(const QString& text);
    void redraw();

    platform::EngineContext* ctx_;
    QString storeId_;
    std::optional<DeliveryCourier> existing_;
    CourierCommissionKind kind_ = CourierCommissionKind::percent;
    QLineEdit* name_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* value_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    QLabel* valueSuffix_ = nullptr;
    PosChip* percent_ = nullptr;
    PosChip* fixed_ = nullptr;
};

}  // namespace korvanta
