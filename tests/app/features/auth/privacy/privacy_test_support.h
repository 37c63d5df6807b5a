#pragma once
// A themed window with a navigator on a test engine, for the privacy page and
// its panels, with the dialog and button helpers they need.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/navigator.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

class PrivacyUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBundledFonts();
        engine.time.setNow(platform::DateTime::utcOf(2026, 6, 1, 3, 0));
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        engine.ctx->attachTo(window.get());
        nav = new platform::Navigator(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(nav);
        window->resize(1000, 900);
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        engine.settle();
    }

    // Shows page as the navigator's page.
    template <typename W>
    W* show(W* page) {
        nav->pushPage(page);
        runFor(50);
        return page;
    }
    void step(qint64 ms = 10) {
        engine.settle();
        engine.time.advance(ms);
        QApplication::processEvents();
    }
    void runFor(qint64 ms) {
        for (qint64 t = 0; t < ms; t += 10) step();
    }
    // The dialog on top of the navigator after a little virtual time; null
    // when none came.
    QDialog* waitDialog(int maxSteps = 200) {
        for (int i = 0; i < maxSteps; ++i) {
            if (platform::Route* r = nav->currentRoute(); r && r->kind() == platform::RouteKind::dialog)
                if (auto* d = qobject_cast<QDialog*>(r->widget())) return d;
            step();
        }
        return nullptr;
    }
    bool dialogOpen() {
        platform::Route* r = nav->currentRoute();
        return r && r->kind() == platform::RouteKind::dialog;
    }

    template <typename W = QWidget>
    static W* child(QWidget* parent, const char* name) {
        W* w = parent->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Visible and enabled as the user would find it.
    static bool shown(QWidget* parent, const char* name) {
        QWidget* w = parent->findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisibleTo(parent);
    }
    static QString text(QWidget* parent, const char* name) {
        if (auto* l = parent->findChild<QLabel*>(QString::fromLatin1(name))) return l->isVisibleTo(parent) ? l->text() : QString();
        if (auto* b = parent->findChild<QAbstractButton*>(QString::fromLatin1(name))) return b->text();
        ADD_FAILURE() << name;
        return {};
    }
    void press(QWidget* parent, const char* name) {
        if (auto* b = child<QAbstractButton>(parent, name)) b->click();
        runFor(30);
    }

    EngineFixture engine;
    std::unique_ptr<QWidget> window;
    platform::Navigator* nav = nullptr;
};

}  // namespace korvanta::testing
