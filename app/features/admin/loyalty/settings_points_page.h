#pragma once
// "/admin/settings/points": how members earn points after a sale, shown as
// baht per point and stored as its inverse, ShopSettings::pointsPerBaht
// (0 = no automatic points). Everyone holding the right may read the rule;
// only the owner changes it.
//
// Object names: viewer note "points_viewer_note", information box
// "points_info", switch "points_enabled" (subtitle "points_enabled_subtitle"),
// field "points_baht", preview "points_preview" with values
// "points_preview_100", "points_preview_250", "points_preview_1000" and the
// note "points_remainder", members button "points_members", save
// "points_save", app-bar save "points_bar_save".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class LoyaltyNumberField;
class PosAppBarSaveButton;
class PosButton;
class PosChromeAppBar;

class SettingsPointsPage : public QWidget {
    Q_OBJECT
public:
    // The baht of one point a field's text stands for; 0 unless above 0.
    static double bahtValue(const QString& text);

    explicit SettingsPointsPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~SettingsPointsPage() override;

    // The owner holding the points right.
    bool mayEdit() const;
    QString title() const;
    bool enabled() const { return enabled_; }
    // Points per baht the form stands for: 0 while off or without a value.
    double pointsPerBaht() const;
    // Flips the switch as the user would (an editor only).
    void setEnabledByUser(bool on);
    void save();

private:
    void redraw();
    void copyStoredRule();
    static QCoro::Task<void> runSave(QPointer<SettingsPointsPage> self,
                                     platform::EngineContext* ctx);

    platform::EngineContext* ctx_;
    bool enabled_ = false;
    bool saving_ = false;
    bool redrawing_ = false;

    PosChromeAppBar* bar_ = nullptr;
    PosAppBarSaveButton* barSave_ = nullptr;
    QLabel* viewerNote_ = nullptr;
    QCheckBox* switch_ = nullptr;
    QLabel* switchSubtitle_ = nullptr;
    LoyaltyNumberField* field_ = nullptr;
    QWidget* preview_ = nullptr;
    QLabel* previewValues_[3] = {};
    QLabel* remainder_ = nullptr;
    PosButton* members_ = nullptr;
    PosButton* save_ = nullptr;
};

}  // namespace korvanta
