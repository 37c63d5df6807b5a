/*
 * Builds the admin page that lists a shop's members and registers it under its route. The
 * constructor lays out the widgets, then watches three cells: the member list leads to
 * refreshMembers, staff permissions and the owner flag to refreshRules. The list model holds both
 * members and query; whenever either changes, refreshCount reads its row count and shows the list
 * or the empty text. Updates that arrive while the page is hidden are put off until showEvent.
 * Buttons and list taps only start flows, which run on their own and may call refreshMembers when
 * done.
 */
#include "app/features/admin/members/admin_members_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/members/member_list_model.h"
#include "app/services/members/member_cells.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/staff/staff_cells.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kQrIcon = MaterialIcon(0xEF6B);
constexpr auto kUploadIcon = MaterialIcon(0xE9FC);
constexpr auto kDownloadIcon = MaterialIcon(0xF090);
constexpr auto kFileIcon = MaterialIcon(0xE873);  // description
// Leaves the four buttons room for their text: with three gaps of 8 each one gets (760 - 24) / 4 =
// 184.
constexpr int kActionRowMinWidth = 760;
constexpr int kActionHeight = 44;

// The key exportOrder sorts by. An unset and an empty name both fall back to the phone, so such
// members sort among the others by number.
QString nameOrPhone(const Member& m) {
    const QString name = m.name.value_or(QString());
    return name.isEmpty() ? m.phone : name;
}

// The expanding width lets the four buttons share the row evenly; the fixed height matches the
// room the constructor reserves for the row.
PosButton* actionButton(PosButtonKind kind, const QString& text, const QString& objectName,
                        MaterialIcon icon, QWidget* parent) {
    auto* button = new PosButton(kind, text, parent);
    button->setObjectName(objectName);
    button->setMaterialIcon(icon, 18);
    button->setMinimumTouchSize({0, kActionHeight});
    button->setFixedHeight(kActionHeight);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

}  // namespace

// Must run before the path is opened. The factory builds a new page per call, so search text and
// scroll position are not carried over from an earlier page.
void registerAdminMembersPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/members"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminMembersPage(engine);
                      });
}

// Walks the list backwards, so the member appended last comes first: A, B, C gives C, B, A. The
// query is trimmed and lowercased before matching, so " AB " searches for "ab".
QList<Member> AdminMembersPage::filtered(const QList<Member>& members, const QString& query) {
    const QString q = query.trimmed().toLower();
    QList<Member> out;
    for (auto it = members.crbegin(); it != members.crend(); ++it)
        if (MemberListModel::SearchTexts::of(*it).matches(q)) out.append(*it);
    return out;
}

// Sorts its own copy, so the shared list keeps its order. Members with equal keys stay in list
// order. The comparison goes by character code, not by language rules: "Zed" comes before "anna",
// and phones starting with a digit come before both.
QList<Member> AdminMembersPage::exportOrder(QList<Member> members) {
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return nameOrPhone(a) < nameOrPhone(b);
    });
    return members;
}

// 14:07 on 5 March 2024 gives "korvanta-members-20240305-1407.csv". Capital MM is the month, small
// mm the minute. Two exports within one minute get the same name.
QString AdminMembersPage::exportFileName(const QDateTime& localTime) {
    return QStringLiteral("korvanta-members-") +
           localTime.toString(QStringLiteral("yyyyMMdd-HHmm")) + QStringLiteral(".csv");
}

AdminMembersPage::AdminMembersPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("admin_members_page"));

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(10);

    search_ = posSearchField(QStringLiteral("member_search"),
                             QStringLiteral("ค้นหาชื่อ / เบอร์โทร / รหัสบัตร"), body);
    // The model is created further down, so nothing may change the field's text before then; this
    // handler would run on a null model.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_->setQuery(text);
        refreshCount();
    });
    column->addWidget(search_);

    rules_ = new PosButton(PosButtonKind::text, QString(), body);
    rules_->setObjectName(QStringLiteral("member_point_rules"));
    rules_->setMaterialIcon(MaterialIcon::settings, 18);
    rules_->setOnPressed([this] {
        ctx_->providers().read(appRouterProvider).push(QStringLiteral("/admin/settings/points"));
    });
    column->addWidget(rules_, 0, Qt::AlignRight);

    // At least 760 wide; a narrower page scrolls the row sideways.
    auto* actionScroll = new QScrollArea(body);
    actionScroll->setObjectName(QStringLiteral("member_actions"));
    // Lets the row grow with a wide page, while its minimum width still forces scrolling on a
    // narrow one.
    actionScroll->setWidgetResizable(true);
    actionScroll->setFrameShape(QFrame::NoFrame);
    actionScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    actionScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    actionScroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* actionRow = new QWidget(actionScroll);
    actionRow->setMinimumWidth(kActionRowMinWidth);
    auto* actions = new QHBoxLayout(actionRow);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    PosButton* join = actionButton(PosButtonKind::filled, QStringLiteral("QR สมัครสมาชิก"),
                                   QStringLiteral("member_join_qr"), kQrIcon, actionRow);
    join->setOnPressed([this] { showJoinQr(); });
    PosButton* import = actionButton(PosButtonKind::filled, QStringLiteral("นำเข้าสมาชิก"),
                                     QStringLiteral("member_import"), kUploadIcon, actionRow);
    import->setOnPressed([this] { importMembers();
});
PosButton* exportButton = actionButton(PosButtonKind::outlined, QStringLiteral("ส่งออกสมาชิก"),
                                       QStringLiteral("member_export"), kDownloadIcon, actionRow);
exportButton->setOnPressed([this] { exportMembers(); });
PosButton* sample = actionButton(PosButtonKind::outlined, QStringLiteral("ไฟล์ตัวอย่าง"),
                                 QStringLiteral("member_sample"), kFileIcon, actionRow);
sample->setOnPressed([this] { downloadSample(); });
for (PosButton* b : {join, import, exportButton, sample}) actions->addWidget(b, 1);
actionScroll->setWidget(actionRow);
// Adds the scroll bar's height to the 44 of the buttons. Without it the bar would cover part of
// the row, and with the vertical bar off the hidden part could not be reached.
actionScroll->setFixedHeight(kActionHeight +
                             actionScroll->horizontalScrollBar()->sizeHint().height());
column->addWidget(actionScroll);

count_ = new QLabel(body);
count_->setObjectName(QStringLiteral("member_count"));
PosTheme::thai(PosTheme::color(PosColors::slate), 13, 500).applyTo(count_);
column->addWidget(count_);

model_ = new MemberListModel(this);
view_ = new MemberListView(model_, body);
view_->setObjectName(QStringLiteral("member_list"));
view_->setAccessibleName(QStringLiteral("สมาชิก"));
connect(view_, &MemberListView::memberTapped, this, [this](const Member& m) { openMember(m); });
connect(view_, &MemberListView::printTapped, this, [this](const Member& m) { printMemberCard(m); });
// The list and the empty text have the same stretch. Only one of them is visible at a time, so
// that one takes all the remaining height.
column->addWidget(view_, 1);

empty_ = new QLabel(QStringLiteral("ยังไม่มีสมาชิก — กดเพิ่มได้เลย"), body);
empty_->setObjectName(QStringLiteral("member_empty"));
empty_->setWordWrap(true);
empty_->setAlignment(Qt::AlignCenter);
PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
column->addWidget(empty_, 1);

// Created without a parent, as is the bar's icon button; both are handed to the workspace and its
// bar through their options.
auto* addButton = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่มสมาชิก"));
addButton->setObjectName(QStringLiteral("member_add"));
addButton->setMaterialIcon(MaterialIcon::personAdd, 20);
addButton->setMinimumTouchSize({56, 56});
addButton->setContentPadding({18, 0, 20, 0});
addButton->setOnPressed([this] { add(); });

auto* qr = new PosAppBarIconButton(
    kQrIcon, [this] { showJoinQr(); }, QStringLiteral("QR สมัครสมาชิก"));
qr->setObjectName(QStringLiteral("member_join_qr_action"));
PosChromeAppBarOptions bar;
bar.backgroundColor = PosTheme::color(PosColors::white);
bar.actions = {qr};
PosWorkspaceOptions options;
options.floatingActionButton = addButton;
auto* workspace = new PosWorkspace(
    new PosChromeAppBar(QStringLiteral("สมาชิก · แต้ม · เงินเซนต์"), bar), body, options);
auto* layout = new QVBoxLayout(this);
layout->setContentsMargins(0, 0, 0, 0);
layout->addWidget(workspace);

// Watching starts only now because the callbacks touch the rules button, model, list and labels,
// which must all exist by then.
platform::ProviderContainer& cells = ctx.providers();
cells.watch(membersProvider, this, [this] { refreshMembers(); });
cells.watch(staffPermissionsProvider, this, [this] { refreshRules(); });
cells.watch(isShopOwnerProvider, this, [this] { refreshRules(); });
refreshRules();
// The page is not visible yet, but loaded_ is still false, so this first fill is not put off.
refreshMembers();
}  // namespace korvanta

AdminMembersPage::~AdminMembersPage() = default;

// What the list shows at this moment, with the search applied, not the whole member cell.
QList<Member> AdminMembersPage::shownMembers() const { return model_->shown(); }

void AdminMembersPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt marks a widget visible before it sends this event, so the visibility test in
    // refreshMembers passes and the reload really happens.
    if (stale_) refreshMembers();
}

// Without the points permission the button is hidden. With it, the owner reads an invitation to
// set the points and other staff a title for the shop's rules; both lead to the same page.
void AdminMembersPage::refreshRules() {
    platform::ProviderContainer& cells = ctx_->providers();
    const bool rules =
        cells.read(staffPermissionsProvider).count(StaffPermission::pointsSettings) > 0;
    rules_->setVisible(rules);
    rules_->setText(cells.read(isShopOwnerProvider) ? QStringLiteral("ตั้งค่าแต้ม")
                                                    : QStringLiteral("กติกาแต้มของร้าน"));
}

// Both flags are settled before the model is filled. Ten changes on a hidden page therefore cost
// one reload when it is shown.
void AdminMembersPage::refreshMembers() {
    // A hidden page only notes the change; showing it catches up once.
    if (loaded_ && !isVisible()) {
        stale_ = true;
        return;
    }
    loaded_ = true;
    stale_ = false;
    model_->setMembers(ctx_->providers().read(membersProvider));
    refreshCount();
}

void AdminMembersPage::refreshCount() {
    // Counts rows after the search: with 40 members and 3 matches the label says 3. A search
    // without a match also swaps the list for the empty text.
    const int n = model_->rowCount();
    count_->setText(QStringLiteral("%1 รายการ").arg(n));
    view_->setVisible(n > 0);
    empty_->setVisible(n == 0);
}

}  // namespace korvanta
