#pragma once
// The pay sheet page on a navigator in a window of a chosen size, quiet
// and without a Beam Bolt+ journal, plus finders for its texts.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>

#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/pay/pay_sheet.h"
#include "pay_fixture.h"
#include "pay_sheet_fixture.h"
#include "platform/router/navigator.h"

namespace korvanta::testing {

class PayViewsFixture : public PayFixture {
protected:
    void SetUp() override {
        PayFixture::SetUp();
        registerBundledFonts();
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        nav = new platform::Navigator(window.get());
        nav->pushPage(new QWidget);
        resize(QSize(1280, 800));
        window->show();
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        PayFixture::TearDown();
    }
    void resize(QSize size) {
        window->resize(size);
        nav->resize(size);
        pump();
    }
    PaySheet* open() {
        PaySheet* sheet = quietPaySheet(*fx.ctx);
        closed = nav->push(sheet);
        pump();
        return sheet;
    }
    void pump() {
        for (int i = 0; i < 5; ++i) {
            fx.settle();
            QApplication::processEvents();
        }
    }
    template <typename T = QAbstractButton>
    static T* find(QWidget* root, const QString& name) {
        // The panels rebuild; the visible one is the live one.
        for (T* w : root->findChildren<T*>(name))
            if (w->isVisibleTo(root)) return w;
        return nullptr;
    }
    void click(QWidget* root, const QString& name) {
        QAbstractButton* b = find(root, name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        b->click();
        pump();
    }
    // The visible label texts under root, in order.
    static QStringList texts(QWidget* root) {
        QStringList out;
        for (QLabel* l : root->findChildren<QLabel*>())
            if (l->isVisibleTo(root) && !l->text().isEmpty()) out << l->text();
        return out;
    }
    void shot(const QString& name) {
        if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
            window->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
    }

    std::unique_ptr<QWidget> window;
    platform::Navigator* nav = nullptr;
    platform::SharedTask<platform::RouteResult> closed;
};

}  // namespace korvanta::testing
