#pragma once
// The card frame of the settings pages: a white rounded card with a thin
// border and a slight shadow; a header of the icon in a round tinted badge
// beside the bold title over the grey subtitle; the child below at full
// width. It has no behaviour of its own.
//
// Object names: "settings_section_card", "settings_section_icon",
// "settings_section_title", "settings_section_subtitle".

#include <QString>
#include <QWidget>

#include "app/core/ui/material_icons.h"

class QHBoxLayout;
class QLabel;

namespace korvanta {

class SettingsSectionCard : public QWidget {
    Q_OBJECT
public:
    // Takes over child (none leaves the header alone).
    SettingsSectionCard(const QString& title, const QString& subtitle, MaterialIcon icon,
                        QWidget* child, QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    QWidget* child() const { return child_; }
    // An optional widget at the right end of the header (a button of the
    // card's user); taken over.
    void setHeaderAction(QWidget* action);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QHBoxLayout* header_ = nullptr;
    QWidget* action_ = nullptr;
    QWidget* child_ = nullptr;
};

}  // namespace korvanta
