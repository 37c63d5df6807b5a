/*
 * Runs the member picker as a stack of two pages: page 0 searches the member list, page 1 signs a
 * new member up. The list is rebuilt from membersProvider when the members or the search text
 * change. When the customer display is listened to, a timer starts coroutines that ask for a phone
 * typed there, then close with the matching member or turn to page 1. Row taps, a saved sign-up, a
 * display match and the close buttons all end in closeWith, which stops the timer and answers the
 * route once; closed_ keeps a late reply from acting afterwards.
 */
#include "app/features/till/cart/member_picker_sheet.h"

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QUuid>
#include <QVBoxLayout>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/page_openers.h"
#include "app/features/till/cart/cart_icons.h"
#include "app/features/till/cart/lazy_row_list.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/members/member_cells.h"
#include "app/services/members/member_operations.h"
#include "platform/async/async.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Keeps ASCII digits alone, so "081-234 5678" becomes "0812345678" and a leading plus is dropped.
// Digits of other scripts, Thai ones included, are dropped too.
QString digitsOf(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out += c;
    return out;
}

}  // namespace

// A member without a name is matched as if the name were empty. The phone is compared as stored,
// dashes included, unlike memberForReply, which strips it to digits first.
QList<Member> MemberPickerSheet::filtered(const QList<Member>& members, const QString& query) {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return members;
    QList<Member> out;
    for (const Member& m : members) {
        if (m.name.value_or(QString()).toLower().contains(q) || m.phone.toLower().contains(q) ||
            m.barcode.toLower().contains(q))
            out.append(m);
    }
    return out;
}

// List order decides: the first member that passes either test wins, even when a later one would
// match exactly. The reply is used as it comes; the member's own phone is the one reduced to
// digits.
std::optional<Member> MemberPickerSheet::memberForReply(const QList<Member>& members,
                                                        const QString& digits) {
    // Every string ends with the empty string, so without this return an empty reply would pick
    // the first member.
    if (digits.isEmpty()) return std::nullopt;
    for (const Member& m : members) {
        const QString own = digitsOf(m.phone);
        // Covers a reply shorter than the stored phone: reply "812345678" matches stored
        // "0812345678". The next test covers the reverse: stored "812345678" has 9 digits, enough
        // to match reply "0812345678".
        if (own == digits || own.endsWith(digits)) return m;
        // A short or empty phone would be a tail of every reply.
        if (own.size() >= kMinTailDigits && digits.endsWith(own)) return m;
    }
    return std::nullopt;
}

// The whole text must fit and hold at least one character: "081-234" and "+66 81" pass, "Ann 2"
// and an empty text don't. A text of spaces would pass, so startRegistering trims before asking.
bool MemberPickerSheet::looksLikePhone(const QString& text) {
    static const QRegularExpression phone(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9+\\- ]+")));
    return phone.match(text).hasMatch();
}

MemberPickerSheet::MemberPickerSheet(platform::EngineContext& ctx, MemberPickerOptions options,
                                     QWidget* parent)
    : QWidget(parent), ctx_(&ctx), options_(options) {
    setObjectName(QStringLiteral("member_picker"));
    setFixedHeight(kContentHeight);
    // The timer gets its time source here, before startPeriodic below can use it.
    poll_.bind(ctx.timers());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    pages_ = new QStackedWidget;
    layout->addWidget(pages_);
    // The build order fixes the page numbers: the search becomes index 0 and the sign-up form
    // index 1, which the setCurrentIndex calls rely on.
    buildSearch();
    buildSignUp();
    pages_->setCurrentIndex(0);
    // Fills the list for the first time; it needs rows_ and search_, which buildSearch has just
    // made.
    refreshList();

    platform::ProviderContainer& cells = ctx.providers();
    // Keeps the member store loaded while the picker is shown.
    (void)cells.read(memberStoreProvider);
    cells.watch(membersProvider, this, [this] { refreshList(); });
    if (options_.listenCustomerDisplay) {
        // The tick and the coroutine it starts hold a guarded pointer, because a look may still be
        // waiting for its reply when the sheet is deleted. A tick doesn't wait for the previous
        // look to finish.
        QPointer<MemberPickerSheet> self(this);
        poll_.startPeriodic(kPollMs, [self] {
            if (self)
                platform::detach(pollCustomerPhone(self), QStringLiteral("member phone poll"));
        });
    }
}

MemberPickerSheet::~MemberPickerSheet() = default;

// Read anew at each call, so registerMember and a display reply are checked against the present
// members, not those of the last list refresh.
QList<Member> MemberPickerSheet::members() const { return ctx_->providers().read(membersProvider); }

namespace {

// Title row used by both pages. It is made without a parent; the page layout it is added to takes
// it over. The title's stretch of 1 pushes the close button to the right edge.
QWidget* heading(const QString& text, const std::function<void()>& onClose) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(text);
    title->setObjectName(QStringLiteral("member_picker_heading"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(title);
    h->addWidget(title, 1);
    auto* close = new PosButton(PosButtonKind::text);
    close->setObjectName(QStringLiteral("member_picker_close"));
    close->setMaterialIcon(MaterialIcon::close, 22);
    close->setToolTip(QStringLiteral("ปิด"));
    close->setAccessibleName(QStringLiteral("ปิด"));
    close->setOnPressed(onClose);
    h->addWidget(close);
    return row;
}

QLabel* helpLine(const char* name) {
    auto* help = new QLabel;
    help->setObjectName(QString::fromLatin1(name));
    help->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(help);
    return help;
}

// Given to LazyRowList as the height of a row. The row's margins of 6 above and below leave 52 for
// the 32 px avatar and the two text lines.
constexpr int kRowHeight = 64;

}  // namespace

void MemberPickerSheet::buildSearch() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(heading(QStringLiteral("ค้นหาสมาชิก"), [this] { closeWith(std::nullopt); }));
    QLabel* help = helpLine("member_picker_help");
    help->setText(options_.listenCustomerDisplay
                      ? QStringLiteral("ค้นจากชื่อ/เบอร์ หรือให้ลูกค้าพิมพ์เบอร์ที่จอลูกค้า")
                      : QStringLiteral("ค้นจากชื่อหรือเบอร์โทร แล้วเลือกสมาชิก"));
    col->addWidget(help);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("member_picker_search"));
    search_->setPlaceholderText(QStringLiteral("ชื่อ หรือ เบอร์โทร"));
    search_->addAction(
        materialIconImage(MaterialIcon::search, PosTheme::color(PosColors::slate), 20),
        QLineEdit::LeadingPosition);
    search_->setMinimumHeight(PosTheme::kControlHeight);
    // Also fires when code sets the text, so the list follows the field however it changes.
    connect(search_, &QLineEdit::textChanged, this, [this] { refreshList(); });
    col->addWidget(search_);
    // A lasting holder with the free height of the page. refreshList swaps what is inside rows_,
    // so the help line, field and button around it stay in place.
    list_ = new QWidget;
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 0, 0, 0);
    col->addWidget(list_, 1);
    auto* signUp = new PosButton(PosButtonKind::outlined, QStringLiteral("สมัครสมาชิกใหม่"));
    signUp->setObjectName(QStringLiteral("member_picker_new"));
    signUp->setMaterialIcon(MaterialIcon::personAdd, 20);
    signUp->setOnPressed([this] { startRegistering(); });
    col->addWidget(signUp);
    pages_->addWidget(page);
}

void MemberPickerSheet::buildSignUp() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(heading(QStringLiteral("สมัครสมาชิกใหม่"), [this] { closeWith(std::nullopt); }));
    signUpHelp_ = helpLine("member_picker_signup_help");
    col->addWidget(signUpHelp_);
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("member_picker_name"));
    name_->setPlaceholderText(QStringLiteral("ชื่อสมาชิก"));
    name_->setAccessibleName(QStringLiteral("ชื่อสมาชิก"));
    name_->setMinimumHeight(PosTheme::kControlHeight);
    col->addWidget(name_);
    phone_ = new QLineEdit;
    phone_->setObjectName(QStringLiteral("member_picker_phone"));
    phone_->setPlaceholderText(QStringLiteral("เบอร์โทร"));
    phone_->setAccessibleName(QStringLiteral("เบอร์โทร"));
    phone_->setMinimumHeight(PosTheme::kControlHeight);
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    // The pattern ends in * where looksLikePhone has +, so the empty field is acceptable. Qt emits
    // returnPressed for acceptable input only; this way Enter on an empty phone still reaches
    // registerMember and its notice.
    phone_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9+\\- ]*"))),
        phone_));
    connect(name_, &QLineEdit::returnPressed, phone_, [this] { phone_->setFocus(); });
    connect(phone_, &QLineEdit::returnPressed, this, [this] { registerMember(); });
    col->addWidget(phone_);
    col->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* back = new PosButton(PosButtonKind::outlined, QStringLiteral("ย้อนกลับ"));
    back->setObjectName(QStringLiteral("member_picker_back"));
    back->setOnPressed([this] { backToSearch(); });
    auto* save = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึกและเลือก"));
    save->setObjectName(QStringLiteral("member_picker_save"));
    save->setOnPressed([this] { registerMember(); });
    buttons->addWidget(back, 1);
    buttons->addWidget(save, 2);
    col->addLayout(buttons);
    pages_->addWidget(page);
    // Comes last because it writes to signUpHelp_. displayMessage_ is still unset here, so the
    // standard hint appears.
    refreshHelp();
}

// Once a display reply has set displayMessage_, nothing clears it: the form keeps that message
// when the user goes back and opens it again.
void MemberPickerSheet::refreshHelp() {
    signUpHelp_->setText(displayMessage_.value_or(QStringLiteral("ใช้ชื่อและเบอร์โทรในการสมัคร")));
}

// Throws the old content away and builds either one message label or one new row list, so rows_
// holds a single widget afterwards.
void MemberPickerSheet::refreshList() {
    if (!rows_) return;
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, since a refresh may be running inside a handler
            // of one of these widgets. Hiding first keeps the old list from showing beside the new
            // one until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller. Deleting the item leaves its widget alone,
        // which is why the widget is dealt with separately above.
        delete item;
    }
    const QList<Member> all = members();
    const QList<Member> shown = filtered(all, search_->text());
    if (shown.isEmpty()) {
        // An empty shop and a search without hits get different texts: the first points to the
        // sign-up button, the second says that nothing matched.
        auto* empty = new QLabel(all.isEmpty() ? QStringLiteral("ยังไม่มีสมาชิก — กดสมัครด้านล่าง")
                                               : QStringLiteral("ไม่พบสมาชิกที่ตรงกับคำค้น"));
        empty->setObjectName(QStringLiteral("member_picker_empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(empty);
        rows_->addWidget(empty);
        return;
    }
    QPointer<MemberPickerSheet> self(this);
    // The row builder holds its own copy of the shown members, so index i keeps meaning the same
    // member for as long as this list lives. A change of members or search makes a new list with a
    // new copy.
    auto* list = new LazyRowList(int(shown.size()), kRowHeight, [self, shown](int i) -> QWidget* {
        const Member m = shown[i];
        auto* row = new QPushButton;
        row->setObjectName(QStringLiteral("member_picker_row_") + m.id);
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(
            QStringLiteral("QPushButton { border: none; text-align: left; "
                           "background: transparent; }"
                           "QPushButton:hover { background: #F7F9FC; }"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 6, 4, 6);
        h->setSpacing(10);
        QLabel* avatar =
            materialIconLabel(MaterialIcon::accountCircle, PosTheme::color(PosColors::slate), 32);
        // The row itself is the button. Avatar and labels let the mouse through so that a click on
        // them counts as a click on the row; the history button doesn't, and takes its own clicks.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(avatar);
        auto* text = new QVBoxLayout;
        text->setSpacing(0);
        const QString name = m.name.value_or(QString());
        // A member whose name is missing or empty is titled by the phone, so the title isn't blank
        // merely for lack of a name.
        auto* title = new QLabel(name.isEmpty() ? m.phone : name);
        title->setObjectName(QStringLiteral("member_picker_row_title"));
        PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(title);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* sub = new QLabel(m.phone + QStringLiteral(" · แต้ม ") + QString::number(m.points) +
                               QStringLiteral(" · เซนต์ ") + formatAdminMoney(m.creditBalance));
        sub->setObjectName(QStringLiteral("member_picker_row_subtitle"));
        PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(sub);
        sub->setAttribute(Qt::WA_TransparentForMouseEvents);
        text->addWidget(title);
        text->addWidget(sub);
        h->addLayout(text, 1);
        auto* history = new PosButton(PosButtonKind::text);
        history->setObjectName(QStringLiteral("member_picker_history"));
        history->setMaterialIcon(cart_icons::history, 22);
        history->setToolTip(QStringLiteral("ดูแต้ม / เงินเซนต์ / ประวัติ"));
        history->setAccessibleName(QStringLiteral("ดูแต้ม / เงินเซนต์ / ประวัติ"));
        const QString id = m.id;
        // Opens the points sheet on top and leaves the picker open; no member is chosen by it.
        history->setOnPressed([self, id] {
            if (self)
                platform::detach(showMemberPointsSheet(self, id),
                                 QStringLiteral("member points sheet"));
        });
        h->addWidget(history);
        // The member is captured by value, so the click answers the data this row was drawn from.
        QObject::connect(row, &QPushButton::clicked, row, [self, m] {
            if (self) self->choose(m);
        });
        return row;
    });
    list->setObjectName(QStringLiteral("member_picker_list"));
    rows_->addWidget(list);
}

void MemberPickerSheet::startRegistering() {
    registering_ = true;
    const QString text = search_->text().trimmed();
    // "081 234" goes to the phone field and "Ann" to the name field. The other field isn't
    // touched, and a blank search changes neither.
    if (!text.isEmpty()) (looksLikePhone(text) ? phone_ : name_)->setText(text);
    pages_->setCurrentIndex(1);
    focusNameLater();
}

// Queued, so the focus is set once control is back in the event loop, after the caller has
// switched pages. The call is dropped if the sheet dies first.
void MemberPickerSheet::focusNameLater() {
    QPointer<QLineEdit> name(name_);
    QMetaObject::invokeMethod(
        this,
        [name] {
            if (name) name->setFocus();
        },
        Qt::QueuedConnection);
}

// registering_ and the page index change together here, in startRegistering and in
// pollCustomerPhone; keep them in step. Polling isn't stopped by going back.
void MemberPickerSheet::backToSearch() {
    registering_ = false;
    pages_->setCurrentIndex(0);
}

void MemberPickerSheet::registerMember() {
    platform::ProviderContainer& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    // The new member needs the store id of the session, so without a session nothing is saved and
    // the sheet stays open.
    if (!session) return;
    const QString name = name_->text().trimmed();
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Takes out inner blanks but keeps dashes and plus: "081 234-5678" becomes "081234-5678". This
    // form is both compared with the existing phones and stored.
    const QString phone = phone_->text().trimmed().remove(blanks);
    if (name.isEmpty() || phone.isEmpty()) {
        if (PosNoticeMessenger* messenger = PosNotice::maybeOf(this))
            messenger->showSnackBar(PosSnackBar{.text = QStringLiteral("ใส่ชื่อและเบอร์โทรให้ครบ")});
        return;
    }
    // A phone that is already stored selects its member instead of making a second one; the name
    // typed in the form is then ignored.
    for (const Member& m : members()) {
        if (m.phone == phone) {
            closeWith(m);
            return;
        }
    }
    Member fresh;
    // The first 8 characters of a UUID are hex digits that come before its first dash, so an id
    // looks like "m_3f2a9c01", 10 characters long.
    fresh.id = QStringLiteral("m_") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    fresh.storeId = session->storeId;
    fresh.phone = phone;
    fresh.name = name;
    fresh.cloudSynced = true;
    fresh.createdAt = ctx_->clock().now();
    // Saves first, then answers with the member that upsertMember returns rather than with the
    // local one.
    closeWith(upsertMember(cells, fresh));
}

// Static and given a guarded pointer, because the sheet can be deleted while the coroutine is
// suspended. After the co_await, self must be tested again before it is used.
QCoro::Task<void> MemberPickerSheet::pollCustomerPhone(QPointer<MemberPickerSheet> self) {
    if (!self || self->closed_) co_return;
    LocalCustomerDisplayBridge& bridge =
        self->ctx_->providers().read(customerDisplayBridgeProvider);
    const std::optional<QString> digits = co_await bridge.consumeMemberPhoneReply();
    // A reply read after the page went is dropped.
    if (!digits || !self || self->closed_) co_return;
    if (const std::optional<Member> member = memberForReply(self->members(), *digits)) {
        self->closeWith(*member);
        co_return;
    }
    // No member has this phone, so the form opens with it, replacing whatever the phone field
    // held. Polling goes on: a later reply can replace the phone again or close the sheet with a
    // match.
    self->registering_ = true;
    self->phone_->setText(*digits);
    self->displayMessage_ =
        QStringLiteral("ลูกค้าพิมพ์เบอร์ ") + *digits + QStringLiteral(" จากจอลูกค้า — กรอกชื่อแล้วบันทึก");
    self->refreshHelp();
    self->pages_->setCurrentIndex(1);
    self->focusNameLater();
}

void MemberPickerSheet::choose(const Member& member) { closeWith(member); }

void MemberPickerSheet::closeWith(std::optional<Member> member) {
    if (closed_) return;
    // Polling ends even when no route is found below. In that case closed_ stays false, so a later
    // call can still close the sheet.
    stop();
    platform::Route* route = platform::Route::of(this);
    if (!route) return;
    // Set before the route closes, so that anything the closing sets off, or a reply arriving
    // meanwhile, finds the sheet already closed and does nothing.
    closed_ = true;
    if (member)
        route->close(*member);
    else
        route->close();
}

void MemberPickerSheet::stop() { poll_.cancel(); }

void MemberPickerSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it reappears. Returning here keeps a later one from
    // pulling the focus back to the search and from hooking the route twice.
    if (focusedOnce_) return;
    focusedOnce_ = true;
    QPointer<QLineEdit> search(search_);
    QMetaObject::invokeMethod(
        this,
        [search] {
            if (search) search->setFocus();
        },
        Qt::QueuedConnection);
    // However the page leaves (its close button, back, the navigator
    // ending), no further look is made.
    if (platform::Route* route = platform::Route::of(this)) {
        QPointer<MemberPickerSheet> self(this);
        route->popped().onDone([self] {
            if (!self) return;
            // A route popped by other means never went through closeWith. Setting the flag here
            // makes a waiting look drop its reply and turns later closeWith calls into no-ops.
            self->closed_ = true;
            self->stop();
        });
    }
}

QCoro::Task<std::optional<Member>> openMemberPicker(QWidget* context, MemberPickerOptions options) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    // Thrown inside a coroutine, so the error reaches whoever awaits the task, not the plain call.
    if (!ctx) throw platform::StateError(QStringLiteral("No engine above this page"));
    // The page handed to the builder becomes the sheet's parent and so owns it. Options are
    // captured by value since the builder runs within another coroutine.
    co_return co_await showPosSelectionPage<Member>(
        context, QStringLiteral("สมาชิก"), [ctx, options](QWidget* page) -> QWidget* {
            return new MemberPickerSheet(*ctx, options, page);
        });
}

}  // namespace korvanta
