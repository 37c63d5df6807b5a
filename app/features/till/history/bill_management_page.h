#pragma once
// The management screen of one stored bill: return some items, void the
// whole bill, or edit the quantities, unit prices and bill discount of its
// lines. The page itself changes nothing; it closes with what the user
// chose (a BillManagementResult) or with no result, and the caller checks
// the bill and the rights again before acting.
//
// Object names: "bill-return-items", "bill-void-all", "bill-edit-fields"
// (the panel's header), "bill-qty-<lineId>", "bill-price-<lineId>",
// "bill-discount", "bill-error", "bill-back", "bill-save-edits"; the
// question's buttons "bill-dialog-no" / "bill-dialog-yes".

#include <QCoro/QCoroFwd>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/domain/models/cart_line.h"
#include "app/domain/models/sale.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta {

class PosButton;

enum class BillManagementAction { save, returnItems, voidBill };

struct BillManagementResult {
    BillManagementAction action = BillManagementAction::save;
    QList<CartLine> lines;  // the edited copies for save, else empty
    double discount = 0;    // baht, for save only
};

// "#,##0.######": grouped, up to six decimals, trailing zeros dropped.
QString billQuantityText(double value);
// The text as a plain number of at most `decimals` decimals (whole digits
// beyond a bill's 9 read, for the page to refuse as too large); NaN when it
// does not read (commas, signs and exponents do not).
double readBillNumber(const QString& text, int decimals);
// Whether any payment carries card-terminal data.
bool billPaidByCardTerminal(const Sale& sale);

class BillManagementPage : public QWidget {
    Q_OBJECT
public:
    BillManagementPage(Sale sale, bool editAllowed, bool returnAllowed, bool voidAllowed,
                       QWidget* parent = nullptr);
    ~BillManagementPage() override;

    const Sale& sale() const { return sale_; }
    bool canEdit() const;
    bool canVoid() const;
    bool canReturn() const;
    // The edits differ from the stored bill (an unreadable entry counts).
    bool dirty() const;
    // The typed bill discount; the stored one while its text is untouched.
    double editedDiscount() const;
    bool expanded() const { return expanded_; }
    const QList<CartLine>& editedLines() const { return lines_; }
    const QString& discountText() const { return discount_; }
    const std::optional<QString>& error() const { return error_; }
    // The stored lines listed so far; a long bill's come a few per turn.
    qsizetype linesShown() const { return rowsBuilt_; }

    void setExpanded(bool expanded);
    void save();
    // returnItems or voidBill; asks first while the edits are not saved.
    void choose(BillManagementAction action);

private:
    static QCoro::Task<void> runChoose(QPointer<BillManagementPage> self,
                                       BillManagementAction action);
    void close(BillManagementResult result);
    void addSlice();
    QWidget* buildEditRow(qsizetype index, QWidget* parent);
    QWidget* buildLineRow(const CartLine& line, QWidget* parent);

    const Sale sale_;
    const bool editAllowed_;
    const bool returnAllowed_;
    const bool voidAllowed_;
    QList<CartLine> lines_;
    QString discount_;
    bool expanded_ = false;
    bool asking_ = false;
    std::optional<QString> error_;

    qsizetype rowsBuilt_ = 0;
    qsizetype editRowsBuilt_ = 0;
    bool sliceQueued_ = false;
    double rowCostMs_ = 0;  // what one row cost in the last slice

    QVBoxLayout* rowColumn_ = nullptr;
    PosButton* editHeader_ = nullptr;
    QWidget* editPanel_ = nullptr;
    QVBoxLayout* editColumn_ = nullptr;
    QLabel* errorLine_ = nullptr;
    PosButton* saveButton_ = nullptr;
};

}  // namespace korvanta
