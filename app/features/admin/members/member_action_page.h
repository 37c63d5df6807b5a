#pragma once
// One member's choices: points, store credit or a printed card. The page
// closes with the chosen word ("points", "credit", "card"), or with nothing
// from its back button.
//
// Object names: "member_action_points", "member_action_credit",
// "member_action_card" (the three cards), "member_action_phone".

#include <QWidget>

#include "app/domain/models/member.h"

namespace korvanta {

class MemberActionPage : public QWidget {
    Q_OBJECT
public:
    explicit MemberActionPage(Member member, QWidget* parent = nullptr);

    // The member's trimmed name when it is not blank, else the phone.
    static QString titleOf(const Member& member);
    QString title() const { return titleOf(member_); }
    // Closes the page with the word.
    void choose(const QString& word);

private:
    Member member_;
};

}  // namespace korvanta
