#pragma once
// Form frames: a white card on the page background under a chrome app bar
// (PosFormPage), and the editor layout of body and actions inside it
// (PosEditorPage).

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace korvanta {

class PosChromeAppBar;

class PosFormPage : public QWidget {
    Q_OBJECT
public:
    PosFormPage(const QString& title, QWidget* body, QWidget* parent = nullptr);

    QString title() const { return title_; }
    PosChromeAppBar* appBar() const { return appBar_; }
    QWidget* body() const { return body_; }
    // The white card holding the body.
    QWidget* card() const { return card_; }
    // The padding around the card for a body area of this height and a
    // window of this width.
    static int outerPadding(int bodyAreaHeight, int windowWidth);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    PosChromeAppBar* appBar_;
    QWidget* body_;
    QWidget* card_;
};

class PosEditorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kFallbackTitle = "แก้ไขข้อมูล";

    // The editor takes titleView (it only reads its plain text).
    PosEditorPage(QLabel* titleView, QWidget* body, QList<QWidget*> actions, bool scrollable,
                  QWidget* parent = nullptr);

    // The plain text of a title view, or "แก้ไขข้อมูล" when it has none.
    static QString plainTitle(const QLabel* titleView);
    // Compact: below 360 high, or below 480 while text is scaled above 1.5.
    static bool isCompact(int availableHeight, qreal textScale);

    PosFormPage* formPage() const { return form_; }
    QString title() const;
    bool compact() const;
    // Whether body and actions share one scroll view (compact and scrollable).
    bool actionsScrollWithBody() const;
    QWidget* actionsBar() const;

private:
    PosFormPage* form_;
};

}  // namespace korvanta
