/*
 * Shows one member's phone and three tappable cards, and turns a tap into a word that the page's
 * route closes with. The member is copied in at construction and nothing is watched, so the points
 * and balance shown stay as they were when the page opened. Nothing here changes the member;
 * acting on the word is left to whoever opened the page.
 */
#include "app/features/admin/members/member_action_page.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "platform/router/route.h"

namespace korvanta {

namespace {

constexpr auto kStarsIcon = MaterialIcon(0xE8D0);

// Gives the three cards one look and differs only in icon, texts and action. The action is taken
// by value and moved into the options, so the caller's lambda need not be kept alive.
QWidget* card(MaterialIcon icon, const QString& title, const QString& detail,
              std::function<void()> onTap, QWidget* parent) {
    PosRecordTileOptions options;
    options.framed = true;
    options.leading = materialIconLabel(icon, PosTheme::color(PosColors::crimson), 30);
    options.titleText = title;
    options.subtitleText = detail;
    options.trailing =
        materialIconLabel(MaterialIcon::chevronRight, PosTheme::color(PosColors::slate), 24);
    options.contentPadding = QMargins(18, 16, 14, 16);
    options.onTap = std::move(onTap);
    return new PosRecordTile(options, parent);
}

}  // namespace

MemberActionPage::MemberActionPage(Member member, QWidget* parent)
    : QWidget(parent), member_(std::move(member)) {
    setObjectName(QStringLiteral("member_action_page"));

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Clears the scroll area, its viewport and the body, so the workspace behind shows through.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    scroll->setWidget(body);

    auto* phone = new QLabel(member_.phone, body);
    phone->setObjectName(QStringLiteral("member_action_phone"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 16, 700).applyTo(phone);
    column->addWidget(phone);

    // The word handed to choose is the page's result, so it has to match what the opener compares
    // against.
    QWidget* points = card(
        kStarsIcon, QStringLiteral("แต้มสะสม"), QStringLiteral("แต้มปัจจุบัน %1").arg(member_.points),
        [this] { choose(QStringLiteral("points")); }, body);
    points->setObjectName(QStringLiteral("member_action_points"));
    column->addWidget(points);
    QWidget* credit = card(
        MaterialIcon::wallet, QStringLiteral("เงินเซนต์"),
        QStringLiteral("ยอดคงเหลือ %1 บาท").arg(formatAdminMoney(member_.creditBalance)),
        [this] { choose(QStringLiteral("credit")); }, body);
    credit->setObjectName(QStringLiteral("member_action_credit"));
    column->addWidget(credit);
    QWidget* print = card(
        MaterialIcon::badge, QStringLiteral("พิมพ์บัตรสมาชิก"),
        QStringLiteral("บาร์โค้ด %1 · ยิงที่หน้าขายได้").arg(MemberBarcode::phoneCode(member_.phone)),
        [this] { choose(QStringLiteral("card")); }, body);
    print->setObjectName(QStringLiteral("member_action_card"));
    column->addWidget(print);
    // Takes the spare height, so the cards stay together at the top of a tall window.
    column->addStretch(1);

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(new PosChromeAppBar(title(), bar), scroll));
}

// A missing name is turned into an empty string first, so no name and a name of spaces both end at
// the phone.
QString MemberActionPage::titleOf(const Member& member) {
    const QString name = member.name.value_or(QString()).trimmed();
    return name.isEmpty() ? member.phone : name;
}

// Closes only when the route found is the one showing this very page. Without a route, or when the
// page sits inside another route's widget, the tap does nothing instead of closing what surrounds
// it.
void MemberActionPage::choose(const QString& word) {
    if (platform::Route* route = platform::Route::of(this); route && route->widget() == this)
        route->close(platform::RouteResult(word));
}

}  // namespace korvanta
