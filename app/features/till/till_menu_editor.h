#pragma once
// The dialog in which the cashier puts the till menu's entries in order: by
// dragging a row's handle or by its up and down buttons. It edits its own
// copy; the caller stores the order it answers.
//
// Object names: "till_menu_editor", the list "till_menu_list", per entry
// "till_menu_row_<name>", "till_menu_handle_<name>", "till_menu_up_<name>",
// "till_menu_down_<name>"; actions "till_menu_reset", "till_menu_cancel",
// "till_menu_save".

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <map>
#include <optional>

#include "app/features/till/till_menu.h"

class QScrollArea;
class QVBoxLayout;

namespace korvanta {

class PosButton;

class TillMenuEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr int kListWidth = 520;

    explicit TillMenuEditor(QList<TillMenu> order, QWidget* parent = nullptr);

    // Shows the editor over context's window; the edited order, or none when
    // it was cancelled or dismissed.
    static QCoro::Task<std::optional<QList<TillMenu>>> open(QWidget* context,
                                                            QList<TillMenu> order);

    // 55 % of the screen height, kept within 160..480.
    static int listHeightFor(int screenHeight);

    const QList<TillMenu>& order() const { return order_; }
    // Takes the entry out at from and puts it in at to of the shortened list.
    void moveEntry(int from, int to);
    void resetToDefault();
    void save();
    void dismiss();
    QScrollArea* list() const { return list_; }

    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QWidget* widget = nullptr;
        QWidget* handle = nullptr;
        PosButton* up = nullptr;
        PosButton* down = nullptr;
    };
    Row makeRow(TillMenu entry, QWidget* parent);
    void placeRows();
    int rowAt(int yInList) const;
    void finish(std::optional<QList<TillMenu>> result);

    QList<TillMenu> order_;
    QScrollArea* list_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    std::map<TillMenu, Row> rowOf_;
    std::optional<TillMenu> dragged_;
};

}  // namespace korvanta
