#pragma once
// The form of a new member: phone, optional name and starting points. It
// only answers what was typed, cleaned; the members screen checks for a
// duplicate phone and stores the member.
//
// Object names: "add_member_phone", "add_member_name", "add_member_points"
// with "add_member_minus" and "add_member_plus", save "add_member_save", the
// check texts "add_member_phone_error" and "add_member_points_error".

#include <QString>
#include <optional>

#include "app/core/ui/pos_form_page.h"

class QLabel;
class QLineEdit;

namespace korvanta {

// What the form closes with when saved.
struct AddMemberResult {
    QString name;
    QString phone;  // without blanks and "-"; may be empty
    qint64 points = 0;

    bool operator==(const AddMemberResult&) const = default;
};

class AddMemberDialog : public PosFormPage {
    Q_OBJECT
public:
    explicit AddMemberDialog(QWidget* parent = nullptr);

    // The points field as a whole number; none when it does not read.
    static std::optional<qint64> readPoints(const QString& text);
    // Adds step to the points field, never below 0.
    void adjust(int step);
    // Runs the checks; when they pass, closes the page with the result.
    void save();
    // The result the fields give now (no checks).
    AddMemberResult result() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* phone_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* points_ = nullptr;
    QLabel* phoneError_ = nullptr;
    QLabel* pointsError_ = nullptr;
    bool focused_ = false;
};

}  // namespace korvanta
