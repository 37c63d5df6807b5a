// The members page's flows: adding, one member's actions, card printing,
// the join QR and the member file.

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSet>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/members/add_member_dialog.h"
#include "app/features/admin/members/admin_members_page.h"
#include "app/features/admin/members/member_action_page.h"
#include "app/features/admin/members/member_sheets.h"
#include "app/services/csv/member_csv.h"
#include "app/services/members/member_cells.h"
#include "app/services/members/member_join_cloud.h"
#include "app/services/members/member_operations.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/print/member_card_pdf.h"
#include "app/services/print/member_card_printer_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;
using platform::RouteResult;

namespace {

// The code is rendered as a 512 pixel PNG and drawn at 220, so scaling only ever shrinks it, by
// about 2.3 times.
constexpr int kJoinQrPngSize = 512;
constexpr int kJoinQrShownSize = 220;
// Reason and source sent along with every point change the import makes; see storeImportedPoints.
const QString kImportReason = QStringLiteral("นำเข้าจากไฟล์ CSV");
const QString kImportSource = QStringLiteral("import");
const QString kSampleFileName = QStringLiteral("korvanta-members-sample.csv");

// ---- member writes ---------------------------------------------------------
// Every member this page changes goes through these two.

Member storeMember(EngineContext& ctx, Member member) {
    // Callers that go on using the member must take the returned one, as runPrintCard does before
    // it prints.
    return upsertMember(ctx.providers(), std::move(member));
}

// Passes the balance read from the file for a member already in the list. An empty return means
// there is no updated member to take over, and runImport then leaves its working entry as it was.
std::optional<Member> storeImportedPoints(EngineContext& ctx, const QString& memberId,
                                          qint64 points) {
    return adjustMemberPoints(ctx.providers(), memberId, points, kImportReason, kImportSource);
}

// ---- helpers ---------------------------------------------------------------

void showNotice(QWidget* context, const QString& text) {
    // Without a messenger for this widget the text is dropped silently. The flows test their page
    // pointer before they call this, since the page can be gone after any co_await.
    PosNoticeMessenger* messenger = PosNotice::maybeOf(context);
    if (!messenger) return;
    PosSnackBar notice;
    notice.text = text;
    notice.durationMs = PosSnackBar::kDefaultDurationMs;
    messenger->showSnackBar(notice);
}

// A refusal's own Thai message; for anything else its redacted text, with
// its type in the log.
QString failureText(const QString& what, const std::exception& e) {
    // The cast looks at the real type behind the reference, so handlers must catch by const
    // reference; a copy would be cut down to std::exception and no refusal would be recognised. A
    // refusal returns here without a log line.
    if (auto* refusal = dynamic_cast<const platform::StateError*>(&e)) return refusal->message();
    platform::debugLog(what + QStringLiteral(" failed: ") + platform::errorTypeName(e));
    return platform::redactDetails(platform::errorText(e));
}

// Asked again after a wait: the user may have signed out or changed shop while a form was open.
// Both give false, so a member meant for one shop is not written into the list of another.
bool sameShop(EngineContext& ctx, const QString& storeId) {
    const SessionPtr now = ctx.providers().read(sessionProvider);
    return now && now->storeId == storeId;
}

// Ends a dialog with an answer. The kind and widget tests make sure the route found belongs to
// this very dialog; without them the route of a surrounding page could be closed instead. A dialog
// with no route of its own is rejected, and the result is then lost.
void closeDialog(QDialog* dialog, RouteResult result) {
    if (platform::Route* route = platform::Route::of(dialog);
        route && route->kind() == platform::RouteKind::dialog && route->widget() == dialog) {
        route->close(std::move(result));
        return;
    }
    dialog->reject();
}

// Builds the common frame: a modal window 320 to 460 wide with its heading in place. The layout
// comes back through the reference parameter, so a caller adds its rows below the heading. The
// dialog has no parent here; whoever receives it must show and own it.
QDialog* baseDialog(const QString& objectName, const QString& title, QVBoxLayout*& layout) {
    auto* dialog = new QDialog;
    dialog->setObjectName(objectName);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(460);
    // The selector names the object, so the background and radius stay on the dialog and do not
    // spread to the labels and buttons inside it. It works only while this name equals the one set
    // above.
    dialog->setStyleSheet(QStringLiteral("QDialog#%1 { background: #FFFFFF; border-radius: %2px; }")
                              .arg(objectName)
                              .arg(PosTheme::kDialogRadius));
    layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, dialog);
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(heading);
    layout->addWidget(heading);
    return dialog;
}

QLabel* dialogLine(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15).applyTo(label);
    return label;
}

// "slip" or "pdf"; nothing when dismissed.
QDialog* printChoiceDialog() {
    // Each word does double duty: it ends the tile's object name and is the answer runPrintCard
    // compares with. Changing a word here without changing it there makes that tile do nothing.
    QVBoxLayout* layout = nullptr;
    QDialog* dialog =
        baseDialog(QStringLiteral("member_print_dialog"), QStringLiteral("พิมพ์บัตรสมาชิก"), layout);
    const auto option = [dialog](MaterialIcon icon, const QString& title, const QString& detail,
                                 const QString& word) {
        PosRecordTileOptions options;
        options.framed = true;
        options.leading = materialIconLabel(icon, PosTheme::color(PosColors::crimson), 26);
        options.titleText = title;
        options.subtitleText = detail;
        // Dialog and word are captured by value because the tap comes long after this helper has
        // returned.
        options.onTap = [dialog, word] { closeDialog(dialog, RouteResult(word)); };
        auto* tile = new PosRecordTile(options, dialog);
        tile->setObjectName(QStringLiteral("member_print_") + word);
        return tile;
    };
    layout->addWidget(option(MaterialIcon(0xE8B0), QStringLiteral("พิมพ์เครื่องปริ้นสลิป"),
                             QStringLiteral("ใช้เครื่องพิมพ์สลิป USB/LAN ที่ตั้งค่าไว้ · 58/80 มม."),
                             QStringLiteral("slip")));
    layout->addWidget(option(MaterialIcon(0xE415), QStringLiteral("พิมพ์บัตร / PDF"),
                             QStringLiteral("เปิดหน้าต่างพิมพ์บัตรขนาด 85.6 × 54 มม."),
                             QStringLiteral("pdf")));
    return dialog;
}

// The page comes as a QPointer because the copy button may be pressed after the page has been
// destroyed. The link is still copied then; only the notice is left out.
QDialog* joinQrDialog(const QByteArray& png, const QString& link, QPointer<AdminMembersPage> page) {
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = baseDialog(QStringLiteral("member_join_qr_dialog"),
                                 QStringLiteral("QR สมัครสมาชิกร้าน"), layout);
    layout->addWidget(dialogLine(QStringLiteral("ให้ลูกค้าสแกนด้วยมือถือเพื่อสมัครเอง"), dialog));
    auto* image = new QLabel(dialog);
    image->setObjectName(QStringLiteral("member_join_qr_image"));
    QPixmap qr;
    qr.loadFromData(png, "PNG");
    // Shrunk with smoothing into the 220 box. A square PNG fills it exactly; any other shape keeps
    // its proportions and is centred.
    image->setPixmap(qr.scaled(kJoinQrShownSize, kJoinQrShownSize, Qt::KeepAspectRatio,
                               Qt::SmoothTransformation));
    image->setFixedSize(kJoinQrShownSize, kJoinQrShownSize);
    image->setAlignment(Qt::AlignCenter);
    layout->addWidget(image, 0, Qt::AlignHCenter);
    auto* url = new QLabel(link, dialog);
    url->setObjectName(QStringLiteral("member_join_qr_link"));
    url->setWordWrap(true);
    // Lets the user select the link by hand as well, for instance to copy only part of it.
    url->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(url);
    layout->addWidget(url);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* copy = new PosButton(PosButtonKind::text, QStringLiteral("คัดลอกลิงก์"), dialog);
    copy->setObjectName(QStringLiteral("member_join_qr_copy"));
    copy->setMaterialIcon(MaterialIcon::contentCopy, 18);
    copy->setOnPressed([link, page] {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(link);
        if (page) showNotice(page, QStringLiteral("คัดลอกลิงก์แล้ว"));
    });
    auto* close = new PosButton(PosButtonKind::filled, QStringLiteral("ปิด"), dialog);
    close->setObjectName(QStringLiteral("member_join_qr_close"));
    // Closes without a value; runJoinQr waits for the dialog but does not look at the answer.
    close->setOnPressed([dialog] { closeDialog(dialog, {}); });
    row->addWidget(copy);
    row->addWidget(close);
    layout->addLayout(row);
    return dialog;
}

// true only from "นำเข้า".
QDialog* importDialog(int rows) {
    // Only shows the row count and the rules for known and new phones; nothing is written until
    // runImport reads the answer. The count is of parsed rows, so rows later skipped for a blank
    // phone are included in it.
    QVBoxLayout* layout = nullptr;
    QDialog* dialog =
        baseDialog(QStringLiteral("member_import_dialog"), QStringLiteral("นำเข้าสมาชิก"), layout);
    layout->addWidget(dialogLine(QStringLiteral("พบ %1 รายการในไฟล์").arg(rows), dialog));
    layout->addWidget(dialogLine(QStringLiteral("• ถ้าเบอร์ซ้ำ จะอัปเดตชื่อ/แต้มของเดิม"), dialog));
    layout->addWidget(dialogLine(QStringLiteral("• เบอร์ใหม่จะถูกเพิ่มเป็นสมาชิก"), dialog));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), dialog);
    cancel->setObjectName(QStringLiteral("member_import_cancel"));
    // An explicit false and a dismissal without any value end the import the same way.
    cancel->setOnPressed([dialog] { closeDialog(dialog, RouteResult(false)); });
    auto* confirm = new PosButton(PosButtonKind::filled, QStringLiteral("นำเข้า"), dialog);
    confirm->setObjectName(QStringLiteral("member_import_confirm"));
    confirm->setOnPressed([dialog] { closeDialog(dialog, RouteResult(true)); });
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    return dialog;
}

// Shared by the form and the import so that both start a member alike: fresh id, no credit. The
// points are taken as given, so a caller must bring them into range first. The creation time is
// not set here; runAdd adds it from the engine clock.
Member newMember(const QString& storeId, const QString& phone, const QString& name, qint64 points) {
    Member m;
    m.id = platform::ids::member();
    m.storeId = storeId;
    m.phone = phone;
    // An empty name leaves the optional unset rather than holding an empty text, so "has a name"
    // can be tested on the optional itself.
    if (!name.isEmpty()) m.name = name;
    m.points = points;
    m.creditBalance = 0;
    m.cloudSynced = true;
    return m;
}

}  // namespace

// ---- entry points ----------------------------------------------------------

void AdminMembersPage::add() {
    // The entry points start a coroutine and return at once. Each flow gets a QPointer instead of
    // relying on this, because it can still be waiting on a dialog when the page is destroyed.
    platform::detach(runAdd(QPointer<AdminMembersPage>(this), ctx_), QStringLiteral("member add"));
}

void AdminMembersPage::openMember(const Member& member) {
    // The flow takes the member by value. The reference given here comes from a list signal and
    // need not live until the flow resumes.
    platform::detach(runOpenMember(QPointer<AdminMembersPage>(this), ctx_, member),
                     QStringLiteral("member actions"));
}

void AdminMembersPage::printMemberCard(const Member& member) {
    platform::detach(runPrintCard(QPointer<AdminMembersPage>(this), ctx_, member),
                     QStringLiteral("member card print"));
}

void AdminMembersPage::showJoinQr() {
    platform::detach(runJoinQr(QPointer<AdminMembersPage>(this), ctx_),
                     QStringLiteral("member join qr"));
}

void AdminMembersPage::exportMembers() {
    platform::detach(runExport(QPointer<AdminMembersPage>(this), ctx_),
                     QStringLiteral("member export"));
}

void AdminMembersPage::downloadSample() {
    // Needs neither session nor cells, since the sample text is the same for every shop; hence no
    // context is passed.
    platform::detach(runSample(QPointer<AdminMembersPage>(this)), QStringLiteral("member sample"));
}

void AdminMembersPage::importMembers() {
    platform::detach(runImport(QPointer<AdminMembersPage>(this), ctx_),
                     QStringLiteral("member import"));
}

// ---- flows -----------------------------------------------------------------

QCoro::Task<void> AdminMembersPage::runAdd(QPointer<AdminMembersPage> self, EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) co_return;
    const QString storeId = session->storeId;
    auto opened = pushPosPage(self, [] { return new AddMemberDialog; });
    const RouteResult answer = co_await opened;
    // The page is tested first; only a living page goes on to the session check. Every wait in
    // these flows needs such a test before self is used again.
    if (!self || !sameShop(*ctx, storeId)) co_return;
    // No value means the form was left without saving. An empty phone is dropped as well, without
    // a notice, because the phone is what duplicates are found by.
    const std::optional<AddMemberResult> form = platform::resultAs<AddMemberResult>(answer);
    if (!form || form->phone.isEmpty()) co_return;
    // The list is read after the wait, so members that arrived while the form was open are checked
    // too. The texts must be equal: "081-234" typed in the form arrives as "081234" and matches
    // only a member stored in that form.
    for (const Member& m : cells.read(membersProvider))
        if (m.phone == form->phone) {
            showNotice(self, QStringLiteral("เบอร์นี้มีสมาชิกอยู่แล้ว"));
            co_return;
        }
    Member member = newMember(storeId, form->phone, form->name, form->points);
    member.createdAt = ctx->clock().now();
    storeMember(*ctx, member);
}

// Waits for the action page and acts on the word it closes with: "points" and "credit" open a
// sheet, "card" prints. Any other word, or none, ends the flow.
QCoro::Task<void> AdminMembersPage::runOpenMember(QPointer<AdminMembersPage> self,
                                                  EngineContext* ctx, Member member) {
    auto opened = pushPosPage(self, [member] { return new MemberActionPage(member); });
    const RouteResult answer = co_await opened;
    if (!self) co_return;
    const QString word = platform::resultAs<QString>(answer).value_or(QString());
    if (word == QLatin1String("points") || word == QLatin1String("credit")) {
        if (word == QLatin1String("points"))
            co_await openMemberPointsSheet(self, member.id);
        else
            co_await openMemberCreditSheet(self, member.id);
        // Tested again because the sheet was another wait.
        if (self) self->refreshMembers();
    } else if (word == QLatin1String("card")) {
        // The list may have changed while the page was open.
        for (const Member& m : ctx->providers().read(membersProvider))
            if (m.id == member.id) member = m;
        // If the id is no longer in the list, the copy the page was opened with is printed.
        co_await runPrintCard(self, ctx, member);
    }
}

// Asks for the kind of print, makes sure the member has a barcode, then prints. Reached from the
// list's print button and from the "card" action.
QCoro::Task<void> AdminMembersPage::runPrintCard(QPointer<AdminMembersPage> self,
                                                 EngineContext* ctx, Member member) {
    const RouteResult answer = co_await showFormDialog(self, [] { return printChoiceDialog(); });
    if (!self) co_return;
    const QString how = platform::resultAs<QString>(answer).value_or(QString());
    // Stops before anything is changed, so dismissing the choice does not give the member a
    // barcode.
    if (how != QLatin1String("slip") && how != QLatin1String("pdf")) co_return;
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    // A local copy: the shop name resolved from the session is used for this card only and the
    // shared settings stay as they are.
    ShopSettings settings = cells.read(shopSettingsProvider);
    settings.shopName = resolveCustomerDisplayShopName(
        session ? std::optional<QString>(session->storeName) : std::nullopt, settings.shopName);
    // A barcode of blanks counts as missing. The filled-in member is stored before printing;
    // otherwise a card could be handed out whose code the saved record lacks. A member that
    // already has a barcode is not written again.
    Member card = member.withBarcode();
    if (member.barcode.trimmed().isEmpty()) card = storeMember(*ctx, card);
    try {
        if (how == QLatin1String("slip")) {
            co_await cells.read(memberCardSlipPrinterProvider).print(card, settings);
            if (self) showNotice(self, QStringLiteral("ส่งบัตรสมาชิกไปยังเครื่องพิมพ์สลิปแล้ว"));
        } else {
            // No notice on this path; the preview is itself the visible answer.
            co_await MemberCardPdf::previewPrint(*ctx, {card}, settings);
        }
    } catch (const std::exception& e) {
        // Built before the page test so that a failure reaches the log even when there is no page
        // left to tell.
        const QString text = failureText(QStringLiteral("member card print"), e);
        if (self) showNotice(self, QStringLiteral("พิมพ์บัตรไม่สำเร็จ: ") + text);
    }
}

QCoro::Task<void> AdminMembersPage::runJoinQr(QPointer<AdminMembersPage> self, EngineContext* ctx) {
    // Without a session there is no shop to link to, and the flow ends without a word.
    const SessionPtr session = ctx->providers().read(sessionProvider);
    if (!session) co_return;
    QString link;
    try {
        link = MemberJoinCloud::joinUrl(*ctx, session->storeId);
    } catch (const std::exception& e) {
        // A shop known only on this device has no join page.
        platform::debugLog(QStringLiteral("member join link refused: ") +
                           platform::errorTypeName(e));
        co_return;
    }
    // Encoded once here; the factory below captures the bytes and the link by value and only has
    // to show them.
    const QByteArray png = PromptPayQr::toPng(link, kJoinQrPngSize);
    co_await showFormDialog(self, [png, link, self] { return joinQrDialog(png, link, self); });
}

// Writes all members, whatever the search field holds, because it reads the cell and not the list
// on screen.
QCoro::Task<void> AdminMembersPage::runExport(QPointer<AdminMembersPage> self, EngineContext* ctx) {
    const QList<Member> members = exportOrder(ctx->providers().read(membersProvider));
    if (members.isEmpty()) {
        showNotice(self, QStringLiteral("ยังไม่มีสมาชิกให้ส่งออก"));
        co_return;
    }
    const QString name = exportFileName(ctx->clock().now().toQDateTime());
    try {
        // A false result shows no notice: only a saved file is reported as done, and only an
        // exception as failed.
        const bool saved = co_await downloadTextFile(self, name, MemberCsv::exportMembers(members));
        if (self && saved)
            showNotice(self, QStringLiteral("ส่งออก %1 รายการแล้ว").arg(members.size()));
    } catch (const std::exception& e) {
        const QString text = failureText(QStringLiteral("member export"), e);
        if (self) showNotice(self, QStringLiteral("ส่งออกไม่สำเร็จ: ") + text);
    }
}

QCoro::Task<void> AdminMembersPage::runSample(QPointer<AdminMembersPage> self) {
    try {
        const bool saved = co_await downloadTextFile(self, kSampleFileName, MemberCsv::sampleCsv());
        if (self && saved) showNotice(self, QStringLiteral("ดาวน์โหลดไฟล์ตัวอย่างแล้ว"));
    } catch (const std::exception& e) {
        const QString text = failureText(QStringLiteral("member sample"), e);
        if (self) showNotice(self, QStringLiteral("ดาวน์โหลดไม่สำเร็จ: ") + text);
    }
}

// Picks a file, parses it, asks for confirmation, then merges row by row into a copy of the member
// list. The phone decides whether a row is new or an update. The merged list is published first,
// and the touched members are then saved in one batch.
QCoro::Task<void> AdminMembersPage::runImport(QPointer<AdminMembersPage> self, EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) co_return;
    const QString storeId = session->storeId;
    // Declared outside the try block because it is needed after it. No value means no file was
    // picked, and the flow ends without a notice.
    std::optional<QString> text;
    try {
        text = co_await pickTextFile(self);
    } catch (const std::exception& e) {
        const QString message = failureText(QStringLiteral("member import open"), e);
        if (self) showNotice(self, QStringLiteral("เปิดไฟล์ไม่สำเร็จ: ") + message);
        co_return;
    }
    if (!self || !text) co_return;
    const QList<MemberCsvRow> rows = MemberCsv::parse(*text);
    if (rows.isEmpty()) {
        showNotice(self, QStringLiteral("ไม่พบแถวสมาชิกในไฟล์"));
        co_return;
    }
    const int count = int(rows.size());
    const RouteResult answer =
        co_await showFormDialog(self, [count] { return importDialog(count); });
    // Comparing the optional with true treats a missing answer like false, so only the confirm
    // button gets past this line.
    if (!self || platform::resultAs<bool>(answer) != true || !sameShop(*ctx, storeId)) co_return;

    // Read after the last wait. Nothing below suspends until the merged list is published, so no
    // other flow can slip in a change that the merge would overwrite.
    QList<Member> working = cells.read(membersProvider);
    // Only what the file created or changed is written again: rewriting an
    // untouched member would stamp it newer than the cloud's copy and undo
    // another device's change to it at the next merge.
    QSet<QString> touched;
    int added = 0;
    int updated = 0;
    for (const MemberCsvRow& row : rows) {
        // Only the outer blanks go; dashes inside stay and count in the comparison with stored
        // phones.
        const QString phone = row.phone.trimmed();
        if (phone.isEmpty()) continue;
        // Searches the working copy, so a phone repeated in the file meets the member its first
        // row created. Two rows with one new phone give one member, counted as 1 new and 1
        // updated.
        const auto found = std::find_if(working.begin(), working.end(),
                                        [&](const Member& m) { return m.phone == phone; });
        if (found == working.end()) {
            // A negative balance would make every merge of the shop's
            // member document fail; existing members are held at 0 the same way.
            const Member m = newMember(storeId, phone, row.name, qMax<qint64>(0, row.points));
            working.append(m);
            touched.insert(m.id);
            ++added;
            continue;
        }
        // Kept as an index because publishing the list below can make it share its data; the next
        // write then detaches working, and an iterator would point into the old data.
        const qsizetype index = found - working.begin();
        const Member before = working[index];
        // A blank name in the file keeps the old one. For a member with 50 points, a row with a
        // blank name and 80 changes the points only.
        const std::optional<QString> name =
            row.name.isEmpty() ? before.name : std::optional<QString>(row.name);
        Member renamed = before;
        renamed.name = name;
        working[index] = renamed;
        if (name != before.name) touched.insert(before.id);
        if (row.points != before.points) {
            // Publishes the rows merged so far, so a member added by an earlier row is in the cell
            // before its points are changed by id.
            cells.set(membersProvider, working);
            // The returned member replaces the working entry; without that, the final publish
            // would put the old points back. The name is set again so that the row's name holds on
            // this copy too.
            if (std::optional<Member> stored = storeImportedPoints(*ctx, before.id, row.points)) {
                stored->name = name;
                working[index] = *stored;
            }
            touched.insert(before.id);
        }
        // Counts every row that met a member, even one that changed nothing and is therefore not
        // saved.
        ++updated;
    }
    cells.set(membersProvider, working);
    // Collected from the finished list, so a member touched by several rows is saved once, in its
    // last state.
    QList<Member> changed;
    for (const Member& m : working)
        if (touched.contains(m.id)) changed.append(m);
    // One batch straight to the store instead of a storeMember call per row. It runs detached: the
    // refresh and the notice below do not wait for it.
    if (!changed.isEmpty())
        platform::detach(cells.read(memberStoreProvider).upsertMembers(changed),
                         QStringLiteral("member import save"));
    if (!self) co_return;
    self->refreshMembers();
    showNotice(self, QStringLiteral("นำเข้าแล้ว · ใหม่ %1 · อัปเดต %2").arg(added).arg(updated));
}

}  // namespace korvanta
