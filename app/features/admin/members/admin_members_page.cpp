#include "app/features/admin/members/admin_members_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/money_format.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/services/members/member_cells.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/staff/staff_providers.h"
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
constexpr int kActionRowMinWidth = 760;
constexpr int kActionHeight = 44;

QString nameOrPhone(const Member& m) {
    const QString name = m.name.value_or(QString());
    return name.isEmpty() ? m.phone : name;
}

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

QLabel* avatar(QWidget* parent) {
    QLabel* label =
        materialIconLabel(MaterialIcon::person, PosTheme::color(PosColors::crimson), 22, parent);
    label->setObjectName(QStringLiteral("member_avatar"));
    label->setFixedSize(40, 40);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("QLabel#member_avatar { background: %1; border-radius: 20px; }")
            .arg(PosTheme::color(PosColors::paleRose).name()));
    return label;
}

}  // namespace

void registerAdminMembersPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/members"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminMembersPage(engine);
                      });
}

QList<Member> AdminMembersPage::filtered(const QList<Member>& members, const QString& query) {
    const QString q = query.trimmed().toLower();
    QList<Member> out;
    for (auto it = members.crbegin(); it != members.crend(); ++it) {
        const Member& m = *it;
        if (q.isEmpty() || m.name.value_or(QString()).toLower().contains(q) ||
            m.phone.toLower().contains(q) || m.cardBarcode().toLower().contains(q))
            out.append(m);
    }
    return out;
}

QList<Member> AdminMembersPage::exportOrder(QList<Member> members) {
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return nameOrPhone(a) < nameOrPhone(b);
    });
    return members;
}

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

    search_ = new QLineEdit(body);
    search_->setObjectName(QStringLiteral("member_search"));
    search_->setPlaceholderText(QStringLiteral("ค้นหาชื่อ / เบอร์โทร / รหัสบัตร"));
    search_->setAccessibleName(QStringLiteral("ค้นหาชื่อ / เบอร์โทร / รหัสบัตร"));
    search_->setMinimumHeight(PosTheme::kControlHeight);
    search_->addAction(
        materialIconImage(MaterialIcon::search, PosTheme::color(PosColors::slate), 20),
        QLineEdit::LeadingPosition);
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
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
actionScroll->setFixedHeight(kActionHeight +
                             actionScroll->horizontalScrollBar()->sizeHint().height());
column->addWidget(actionScroll);

count_ = new QLabel(body);
count_->setObjectName(QStringLiteral("member_count"));
PosTheme::thai(PosTheme::color(PosColors::slate), 13, 500).applyTo(count_);
column->addWidget(count_);

scroll_ = new QScrollArea(body);
scroll_->setObjectName(QStringLiteral("member_list"));
scroll_->setWidgetResizable(true);
scroll_->setFrameShape(QFrame::NoFrame);
scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
scroll_->setStyleSheet(
    QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
listHost_ = new QWidget(scroll_);
list_ = new QVBoxLayout(listHost_);
// Room at the end so the floating button never covers the last row.
list_->setContentsMargins(0, 0, 0, 88);
list_->setSpacing(8);
scroll_->setWidget(listHost_);
column->addWidget(scroll_, 1);

empty_ = new QLabel(QStringLiteral("ยังไม่มีสมาชิก — กดเพิ่มได้เลย"), body);
empty_->setObjectName(QStringLiteral("member_empty"));
empty_->setWordWrap(true);
empty_->setAlignment(Qt::AlignCenter);
PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
column->addWidget(empty_, 1);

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

platform::ProviderContainer& cells = ctx.providers();
cells.watch(memberStoreProvider, this, [this] { rebuild(); });
cells.watch(membersProvider, this, [this] { rebuild(); });
cells.watch(staffPermissionsProvider, this, [this] { rebuild(); });
cells.watch(isShopOwnerProvider, this, [this] { rebuild(); });
rebuild();
}  // namespace korvanta

AdminMembersPage::~AdminMembersPage() = default;

void AdminMembersPage::rebuild() {
    platform::ProviderContainer& cells = ctx_->providers();
    const bool rules =
        cells.read(staffPermissionsProvider).count(StaffPermission::pointsSettings) > 0;
    rules_->setVisible(rules);
    rules_->setText(cells.read(isShopOwnerProvider) ? QStringLiteral("ตั้งค่าแต้ม")
                                                    : QStringLiteral("กติกาแต้มของร้าน"));

    shown_ = filtered(cells.read(membersProvider), search_->text());
    count_->setText(QStringLiteral("%1 รายการ").arg(shown_.size()));

    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const QPointer<AdminMembersPage> self(this);
    for (const Member& m : shown_) {
        auto* title = new QLabel(nameOrPhone(m));
        title->setObjectName(QStringLiteral("member_title"));
        PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700).applyTo(title);
        auto* detail = new QLabel(QStringLiteral("%1 · แต้ม %2 · เงินเซนต์ %3")
                                      .arg(m.phone)
                                      .arg(m.points)
                                      .arg(formatAdminMoney(m.creditBalance)));
        detail->setObjectName(QStringLiteral("member_detail"));
        PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(detail);
        auto* print = new QToolButton;
        print->setObjectName(QStringLiteral("member_print_") + m.id);
        print->setToolTip(QStringLiteral("พิมพ์บัตร"));
        print->setAccessibleName(QStringLiteral("พิมพ์บัตร"));
        print->setIcon(
            materialIconImage(MaterialIcon::badge, PosTheme::color(PosColors::crimson), 24));
        print->setIconSize({24, 24});
        print->setAutoRaise(true);
        print->setMinimumSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
        connect(print, &QToolButton::clicked, this, [self, m] {
            if (self) self->printMemberCard(m);
        });

        PosRecordTileOptions options;
        options.framed = true;
        options.leading = avatar(nullptr);
        options.title = title;
        options.subtitle = detail;
        options.trailing = print;
        options.onTap = [self, m] {
            if (self) self->openMember(m);
        };
        auto* tile = new PosRecordTile(options, listHost_);
        tile->setObjectName(QStringLiteral("member_row_") + m.id);
        list_->addWidget(tile);
    }
    list_->addStretch(1);
    scroll_->setVisible(!shown_.isEmpty());
    empty_->setVisible(shown_.isEmpty());
}

}  // namespace korvanta
