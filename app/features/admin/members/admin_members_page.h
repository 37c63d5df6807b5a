#pragma once
// The shop's loyalty members ("/admin/members"): search, one member's
// actions, card printing, adding, the self-registration QR and the member
// file (export, sample, import).
//
// Object names: search "member_search", points rules "member_point_rules",
// the four buttons "member_join_qr", "member_import", "member_export",
// "member_sample", count "member_count", list "member_list" (painted rows,
// each a member with its card-print button), empty text "member_empty", add
// "member_add". Dialogs: "member_print_dialog" ("member_print_slip",
// "member_print_pdf"), "member_join_qr_dialog" ("member_join_qr_image",
// "member_join_qr_link", "member_join_qr_copy", "member_join_qr_close"),
// "member_import_dialog" ("member_import_cancel", "member_import_confirm").

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/domain/models/member.h"

class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class MemberListModel;
class MemberListView;
class PosButton;

// Registers the page of "/admin/members".
void registerAdminMembersPage(platform::EngineContext& ctx);

class AdminMembersPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminMembersPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminMembersPage() override;

    // The members whose lower-cased name, phone or card code contains the
    // trimmed, lower-cased query, in reverse order of the list given.
    static QList<Member> filtered(const QList<Member>& members, const QString& query);
    // The export's order: by name, or phone when unnamed, in code units.
    static QList<Member> exportOrder(QList<Member> members);
    // "korvanta-members-yyyyMMdd-HHmm.csv" of a local time.
    static QString exportFileName(const QDateTime& localTime);

    QList<Member> shownMembers() const;
    QLineEdit* searchField() const { return search_; }
    MemberListView* listView() const { return view_; }
    MemberListModel* listModel() const { return model_; }

    // The flows; each stops quietly when the page is gone after a wait.
    void add();
    void openMember(const Member& member);
    void printMemberCard(const Member& member);
    void showJoinQr();
    void exportMembers();
    void downloadSample();
    void importMembers();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshRules();
    void refreshMembers();
    void refreshCount();
    static QCoro::Task<void> runAdd(QPointer<AdminMembersPage> self, platform::EngineContext* ctx);
    static QCoro::Task<void> runOpenMember(QPointer<AdminMembersPage> self,
                                           platform::EngineContext* ctx, Member member);
    static QCoro::Task<void> runPrintCard(QPointer<AdminMembersPage> self,
                                          platform::EngineContext* ctx, Member member);
    static QCoro::Task<void> runJoinQr(QPointer<AdminMembersPage> self,
                                       platform::EngineContext* ctx);
    static QCoro::Task<void> runExport(QPointer<AdminMembersPage> self,
                                       platform::EngineContext* ctx);
    static QCoro::Task<void> runSample(QPointer<AdminMembersPage> self);
    static QCoro::Task<void> runImport(QPointer<AdminMembersPage> self,
                                       platform::EngineContext* ctx);

    platform::EngineContext* ctx_;
    QLineEdit* search_ = nullptr;
    PosButton* rules_ = nullptr;
    QLabel* count_ = nullptr;
    MemberListModel* model_ = nullptr;
    MemberListView* view_ = nullptr;
    QLabel* empty_ = nullptr;
    bool loaded_ = false;
    bool stale_ = false;  // the member cell changed while hidden
};

}  // namespace korvanta
