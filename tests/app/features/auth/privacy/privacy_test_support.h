#pragma once
// A themed window with a navigator on a test engine, for the privacy page and
// its panels, with the dialog and button helpers they need.

#include <QLabel>

#include "support/screen_test.h"

namespace korvanta::testing {

class PrivacyUiTest : public NavigatorScreenTest {
protected:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        openNavigator(1000, 900, /*withHome=*/false);
    }

    // Shows page as the navigator's page.
    template <typename W>
    W* show(W* page) {
        nav->pushPage(page);
        runFor(50);
        return page;
    }
    // The dialog on top of the navigator after a little virtual time; null
    // when none came.
    QDialog* waitDialog(int maxSteps = 200) { return waitDialogOn(nav, maxSteps); }

    // Visible and enabled as the user would find it.
    static bool shown(QWidget* parent, const char* name) {
        QWidget* w = parent->findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisibleTo(parent);
    }
    static QString text(QWidget* parent, const char* name) {
        if (auto* l = parent->findChild<QLabel*>(QString::fromLatin1(name)))
            return l->isVisibleTo(parent) ? l->text() : QString();
        if (auto* b = parent->findChild<QAbstractButton*>(QString::fromLatin1(name)))
            return b->text();
        ADD_FAILURE() << name;
        return {};
    }
    void press(QWidget* parent, const char* name) {
        click(parent, name);
        runFor(30);
    }
};

}  // namespace korvanta::testing
