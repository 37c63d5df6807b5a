/*
 * Builds a page that paints its background and stacks the app bar over a body area, which centres
 * a bordered card around the caller's body. The editor page reuses that page and gives it a frame
 * as the body. On resize the frame checks its own height and the text scale, and rebuilds its
 * scroll containers when the compact answer flips. The body and the actions bar live through each
 * rebuild, so they have to leave the old containers before those are deleted. The editor's
 * accessors cast the form's body back to that frame, which holds because its constructor puts one
 * there.
 */
#include "app/core/ui/pos_form_page.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"

namespace korvanta {
namespace {

class FormCard : public QWidget {
public:
    explicit FormCard(QWidget* body, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pos_form_card"));
        auto* layout = new QVBoxLayout(this);
        // One pixel on each side keeps the body off the outline painted along the card's edge.
        layout->setContentsMargins(1, 1, 1, 1);
        if (body) layout->addWidget(body);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset puts the 1-pixel pen on pixel centres, so no part of the stroke
        // falls outside the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), PosTheme::kDialogRadius,
                             PosTheme::kDialogRadius);
        p.fillPath(shape, PosTheme::color(PosColors::white));
        p.strokePath(shape, QPen(PosTheme::color(PosColors::line), 1));
    }
};

// Places the card against the space the body area gets.
class FormBodyArea : public QWidget {
public:
    FormBodyArea(QWidget* card, QWidget* parent) : QWidget(parent), card_(card) {
        setObjectName(QStringLiteral("pos_form_body_area"));
        // PosFormPage creates the card without a parent, so it is adopted here and goes with this
        // area. There is no layout: resizeEvent sets the card's geometry itself.
        card->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int pad =
            PosFormPage::outerPadding(height(), PosResponsive::windowSize(this).width());
        // With a pad of 24, an area 1200 wide gives min(960, 1152) = 960 and a left edge of 120;
        // one 600 wide gives 552 and a left edge of 24. The lower bound of 0 covers areas smaller
        // than their padding.
        const int w = qMax(0, qMin(960, width() - 2 * pad));
        card_->setGeometry((width() - w) / 2, pad, w, qMax(0, height() - 2 * pad));
    }

private:
    QWidget* card_;
};

// Fires on each change of the scroll value, including one made by code. The area is the
// connection's context, so the connection ends with it.
void hideKeyboardOnScroll(QScrollArea* area) {
    QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, area, [] {
        if (auto* im = QGuiApplication::inputMethod()) im->hide();
    });
}

QScrollArea* makeScroll(QWidget* parent) {
    auto* s = new QScrollArea(parent);
    // The content follows the viewport's width. With the horizontal bar off, content whose minimum
    // width is larger is cut at the side.
    s->setWidgetResizable(true);
    s->setFrameShape(QFrame::NoFrame);
    s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hideKeyboardOnScroll(s);
    return s;
}

class ActionsBar : public QWidget {
public:
    ActionsBar(const QList<QWidget*>& actions, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pos_editor_actions"));
        wrap_ = new PosWrapLayout(this, 12, 12, Qt::AlignRight);
        for (QWidget* a : actions) wrap_->addWidget(a);
    }
    void setCompact(bool compact) {
        wrap_->setSpacings(compact ? 8 : 12, compact ? 8 : 12);
        const int pad = compact ? 12 : 16;
        // The extra top pixel makes room for the divider painted at y = 0: compact margins are 12,
        // 13, 12, 12.
        wrap_->setContentsMargins(pad, pad + 1, pad, pad);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), PosTheme::color(PosColors::line));
    }

private:
    PosWrapLayout* wrap_;
};

// Lays body and actions out inside the card by the space it gets.
class EditorFrame : public QWidget {
public:
    EditorFrame(QWidget* body, const QList<QWidget*>& actions, bool scrollable, QWidget* parent)
        : QWidget(parent), scrollable_(scrollable) {
        setObjectName(QStringLiteral("pos_editor_frame"));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        bodyPad_ = new QWidget(this);
        bodyPad_->setObjectName(QStringLiteral("pos_editor_body"));
        auto* padLayout = new QVBoxLayout(bodyPad_);
        padLayout->setContentsMargins(20, 20, 20, 20);
        if (body) padLayout->addWidget(body);
        if (!actions.isEmpty()) actions_ = new ActionsBar(actions, this);
        // The height is not known yet, so the frame starts in the regular arrangement and
        // resizeEvent switches it if needed.
        assemble(false);
    }

    bool compact() const { return compact_; }
    bool oneScroll() const { return outerScroll_ != nullptr; }
    QWidget* actionsBar() const { return actions_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const bool c = PosEditorPage::isCompact(height(), PosResponsive::textScale(this));
        // Rebuilding reparents the body and actions, so it is done when the compact answer flips
        // and not on each resize.
        if (c != compact_ || !assembled_) assemble(c);
    }

private:
    // Runs in three steps: free the body and actions from the old containers, empty the layout,
    // build the new arrangement. Deleting a layout item leaves its widget alone, but deleting a
    // parent widget takes its children along, so the reparenting has to come first.
    void assemble(bool compact) {
        compact_ = compact;
        assembled_ = true;
        // Take body and actions back out of the old containers.
        if (outerScroll_) {
            // takeWidget hands over the column, which is still the parent of the body and actions.
            // Both move back to the frame before the column is deleted, or they would die with it.
            QWidget* inner = outerScroll_->takeWidget();
            bodyPad_->setParent(this);
            if (actions_) actions_->setParent(this);
            delete inner;
            delete outerScroll_;
            outerScroll_ = nullptr;
        }
        if (bodyScroll_) {
            // Here the taken widget is bodyPad_ itself, so there is no column to delete.
            bodyScroll_->takeWidget();
            bodyPad_->setParent(this);
            delete bodyScroll_;
            bodyScroll_ = nullptr;
        }
        while (QLayoutItem* item = layout_->takeAt(0)) delete item;

        const int pad = compact ? 12 : 20;
        bodyPad_->layout()->setContentsMargins(pad, pad, pad, pad);
        // The cast holds because the constructor assigns actions_ nothing but an ActionsBar.
        if (actions_) static_cast<ActionsBar*>(actions_)->setCompact(compact);

        // A low frame would leave little room for the body beside fixed actions, so both go into
        // one scroll view. A compact frame that is not scrollable takes the other branch and just
        // gets the smaller paddings.
        if (compact && scrollable_) {
            outerScroll_ = makeScroll(this);
            outerScroll_->setObjectName(QStringLiteral("pos_editor_scroll"));
            auto* column = new QWidget;
            auto* v = new QVBoxLayout(column);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(0);
            v->addWidget(bodyPad_);
            if (actions_) v->addWidget(actions_);
            // Takes up spare height, so the actions follow right below a short body.
            v->addStretch(1);
            outerScroll_->setWidget(column);
            layout_->addWidget(outerScroll_, 1);
        } else {
            if (scrollable_) {
                bodyScroll_ = makeScroll(this);
                bodyScroll_->setObjectName(QStringLiteral("pos_editor_scroll"));
                bodyScroll_->setWidget(bodyPad_);
                layout_->addWidget(bodyScroll_, 1);
            } else {
                layout_->addWidget(bodyPad_, 1);
            }
            // Outside the scroll view, so the actions stay in view while the body scrolls.
            if (actions_) layout_->addWidget(actions_);
        }
        // setParent hides a widget, so both have to be shown again after the moves.
        bodyPad_->show();
        if (actions_) actions_->show();
    }

    bool scrollable_;
    bool compact_ = false;
    bool assembled_ = false;
    QVBoxLayout* layout_;
    QWidget* bodyPad_;
    QWidget* actions_ = nullptr;
    QScrollArea* outerScroll_ = nullptr;
    QScrollArea* bodyScroll_ = nullptr;
};

}  // namespace

PosFormPage::PosFormPage(const QString& title, QWidget* body, QWidget* parent)
    : QWidget(parent), title_(title), body_(body) {
    setObjectName(QStringLiteral("pos_form_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    appBar_ = new PosChromeAppBar(title, {}, this);
    layout->addWidget(appBar_);
    card_ = new FormCard(body, nullptr);
    layout->addWidget(new FormBodyArea(card_, this), 1);
}

// Height is checked first: a low body area gets 8 even in a phone-wide window.
int PosFormPage::outerPadding(int bodyAreaHeight, int windowWidth) {
    if (PosResponsive::isCompactHeight(QSize(), bodyAreaHeight)) return 8;
    return PosResponsive::isPhone(windowWidth) ? 12 : 24;
}

void PosFormPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), PosTheme::color(PosColors::page));
}

// Markup is not stripped: a rich title gives the fallback as a whole. "<b>Name</b>" falls back
// under AutoText but is returned as it stands under PlainText. Blank text falls back too, while
// other text keeps its outer spaces.
QString PosEditorPage::plainTitle(const QLabel* titleView) {
    if (!titleView) return QString::fromUtf8(kFallbackTitle);
    const QString text = titleView->text();
    const bool rich = titleView->textFormat() == Qt::RichText ||
                      titleView->textFormat() == Qt::MarkdownText ||
                      (titleView->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich || text.trimmed().isEmpty()) return QString::fromUtf8(kFallbackTitle);
    return text;
}

// At height 400 a scale of 1.6 gives 25.6 and is compact; a scale of 1.5 gives exactly 24 and is
// not. From 480 up the scale no longer matters.
bool PosEditorPage::isCompact(int availableHeight, qreal textScale) {
    return availableHeight < 360 || (availableHeight < 480 && 16 * textScale > 24);
}

PosEditorPage::PosEditorPage(QLabel* titleView, QWidget* body, QList<QWidget*> actions,
                             bool scrollable, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pos_editor_page"));
    const QString title = plainTitle(titleView);
    // The label is deleted once its title is read, so callers must not use the pointer afterwards.
    // Null is fine for both steps.
    delete titleView;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The accessors below cast form_->body() to EditorFrame without a check, so this argument has
    // to stay one.
    form_ = new PosFormPage(title, new EditorFrame(body, actions, scrollable, nullptr), this);
    layout->addWidget(form_);
}

QString PosEditorPage::title() const { return form_->title(); }

bool PosEditorPage::compact() const { return static_cast<EditorFrame*>(form_->body())->compact(); }

bool PosEditorPage::actionsScrollWithBody() const {
    return static_cast<EditorFrame*>(form_->body())->oneScroll();
}

// Null when the editor was built with no actions.
QWidget* PosEditorPage::actionsBar() const {
    return static_cast<EditorFrame*>(form_->body())->actionsBar();
}

}  // namespace korvanta
