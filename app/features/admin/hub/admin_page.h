#pragma once
// The management hub: the shop's management screen and the frame of every
// management page. Without a page to show it lists the tiles the signed-in
// staff member may use, grouped and searchable; with one (the admin shell's
// navigator, or a workspace page that framed itself) it shows that page
// beside the same header and side menu.

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/features/admin/hub/admin_hub_menu.h"

class QBoxLayout;
class QLineEdit;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
class Router;
}  // namespace korvanta::platform

namespace korvanta {

class AdminPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideMenuWidth = 264;

    // Which parts the screen's size allows. W and H are the window's logical
    // size; textScale scales font sizes.
    struct Layout {
        bool wide = false;           // W >= 720
        bool permanentMenu = false;  // W >= 1024 and H >= 500; else a drawer
        int headerHeight = 68;
        bool showHomeLogo = true;
        bool showRole = false;  // role text and avatar
        bool operator==(const Layout&) const = default;
    };
    static Layout layoutFor(QSize window, qreal textScale, bool hasSession);

    // detail: the page to frame (the page is taken); none: the hub.
    explicit AdminPage(platform::EngineContext& ctx, QWidget* detail = nullptr,
                       QWidget* parent = nullptr);
    ~AdminPage() override;

    // The location being shown; showDetail false shows the hub's tiles even
    // when a detail exists (the admin shell at "/admin").
    void setLocation(bool showDetail, const QString& path);
    QString currentPath() const { return path_; }
    bool showsDetail() const;
    QWidget* detail() const { return detail_; }

    Layout currentLayout() const { return layout_; }
    QString searchText() const { return search_; }
    // The tiles that pass the search, in the hub's order.
    const std::vector<AdminHubEntry>& visibleEntries() const { return visible_; }

    bool drawerOpen() const { return drawer_ != nullptr; }
    void openDrawer();
    void closeDrawer();

    // Clears the shop-services overlay, closes what was pushed above the
    // router's page and goes to the till.
    void returnToTill();
    // Asks, then signs out and goes to the sign-in page.
    void startSignOut();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    platform::Router& router() const;
    void refresh();
    void applyLayout(bool force);
    void rebuildHeader();
    void rebuildGroups();
    void rebuildMenus();
    QWidget* buildMenu(QWidget* parent);
    void placeSearchRow();
    void onSearchEdited(const QString& text);
    void runTile(const AdminHubEntry& entry);
    void runMenuEntry(const AdminHubEntry& entry);
    void goFromMenu(const QString& location);
    void openAccountPrivacy();

    platform::EngineContext* ctx_;
    QPointer<QWidget> detail_;
    bool detailShown_;
    QString path_;
    QString search_;
    Layout layout_;
    bool layoutKnown_ = false;
    std::vector<AdminHubEntry> all_;
    std::vector<AdminHubEntry> visible_;

    QVBoxLayout* headerSlot_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* menuSlot_ = nullptr;
    QVBoxLayout* menuSlotLayout_ = nullptr;
    QWidget* menuDivider_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QScrollArea* hubBody_ = nullptr;
    QWidget* framed_ = nullptr;
    QWidget* searchRow_ = nullptr;
    QBoxLayout* searchRowLayout_ = nullptr;
    QWidget* titleBlock_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QVBoxLayout* groupsLayout_ = nullptr;
    QPointer<QWidget> drawer_;
};

// Makes AdminPage the admin shell's frame and lets workspace pages shown
// outside it frame themselves in it.
void registerManagementHub(platform::EngineContext& ctx);

}  // namespace korvanta
