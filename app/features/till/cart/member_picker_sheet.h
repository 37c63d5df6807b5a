#pragma once
// Choosing the bill's loyalty member, or signing a new one up on the spot.
// Opens as a form page and answers the member, or none when closed. While
// it listens to the customer display it looks every 450 ms for a phone the
// customer typed there and picks that member, or turns into the sign-up
// form with the phone filled in.

#include <QCoro/QCoroFwd>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/domain/models/member.h"
#include "platform/time/time_source.h"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace korvanta {

namespace platform {
class EngineContext;
}

// The named arguments of openMemberPicker.
struct MemberPickerOptions {
    bool listenCustomerDisplay = false;
};

class MemberPickerSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kPollMs = 450;
    static constexpr int kContentHeight = 520;
    // A member phone with fewer digits never matches a display reply by its
    // tail (the reply has at least as many).
    static constexpr int kMinTailDigits = 9;

    MemberPickerSheet(platform::EngineContext& ctx, MemberPickerOptions options,
                      QWidget* parent = nullptr);
    ~MemberPickerSheet() override;

    // The members the search shows: all for a blank query, else those whose
    // lower-cased name, phone or barcode contains it, in list order.
    static QList<Member> filtered(const QList<Member>& members, const QString& query);
    // The first member whose phone digits equal the reply's, end with them or
    // are a tail of them (that last only with at least kMinTailDigits).
    static std::optional<Member> memberForReply(const QList<Member>& members,
                                                const QString& digits);
    // Whether a search text pre-fills the phone field (else the name field).
    static bool looksLikePhone(const QString& text);

    bool registering() const { return registering_; }
    bool listening() const { return options_.listenCustomerDisplay; }
    bool polling() const { return poll_.isActive(); }
    // The help line of the sign-up form once a phone came from the display.
    const std::optional<QString>& displayMessage() const { return displayMessage_; }
    QLineEdit* searchField() const { return search_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* phoneField() const { return phone_; }

    // "สมัครสมาชิกใหม่": the sign-up form, pre-filled from the search.
    void startRegistering();
    // "ย้อนกลับ": the search again; the fields keep their text.
    void backToSearch();
    // "บันทึกและเลือก".
    void registerMember();
    // One look at the customer display's reply.
    static QCoro::Task<void> pollCustomerPhone(QPointer<MemberPickerSheet> self);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSearch();
    void buildSignUp();
    void refreshList();
    void refreshHelp();
    void choose(const Member& member);
    void focusNameLater();
    void stop();
    void closeWith(std::optional<Member> member);
    QList<Member> members() const;

    platform::EngineContext* ctx_;
    MemberPickerOptions options_;
    bool registering_ = false;
    bool closed_ = false;
    bool focusedOnce_ = false;
    std::optional<QString> displayMessage_;
    platform::ScopedTimer poll_;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* signUpHelp_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* phone_ = nullptr;
};

// Pushes the picker as the form page "สมาชิก"; answers the chosen or new
// member, none when it was closed.
QCoro::Task<std::optional<Member>> openMemberPicker(QWidget* context,
                                                    MemberPickerOptions options = {});

}  // namespace korvanta
