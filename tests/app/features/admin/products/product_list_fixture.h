#pragma once
// The product list on the editor's test world: a real patch store on the
// test's data directory, fake file dialogs over a temporary folder, and a
// scanner the test answers.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "app/core/ui/file_dialogs.h"
#include "app/features/admin/products/admin_products_page.h"
#include "platform/async/workers.h"
#include "product_edit_fixture.h"
#include "support/fake_file_dialogs.h"
#include "support/row_list_test.h"

namespace korvanta::testing {

inline Product listProduct(const QString& id, const QString& name, double price,
                           QStringList barcodes = {}, double stock = 0) {
    Product p = editorProduct(id, price, std::move(barcodes));
    p.name = name;
    p.stock = stock;
    return p;
}

class ProductListTest : public ProductEditTest {
public:
    void SetUp() override {
        ProductEditTest::SetUp();
        registerProductEditor(*engine.ctx);
        dialogs = std::make_shared<FakeFileDialogs>();
        installFileDialogs(*engine.ctx, dialogs);
    }

    AdminProductsPage* openList() {
        list = new AdminProductsPage(*engine.ctx);
        list->setScanner([this](QWidget*) -> QCoro::Task<std::optional<QString>> {
            ++scans;
            std::optional<QString> code = scanned;
            co_return code;
        });
        nav->pushPage(list);
        runFor(30);
        return list;
    }

    QStringList shownIds() const {
        QStringList ids;
        for (const Product& p : list->items()) ids << p.id;
        return ids;
    }
    QString summary() const { return child<QLabel>(list, "product_summary")->text(); }
    QString emptyText() const {
        auto* empty = child<QLabel>(list, "product_empty");
        return empty->isVisible() ? empty->text() : QString();
    }

    QString path(const char* name) const {
        return QDir(dir.path()).filePath(QString::fromLatin1(name));
    }
    void writeFile(const QString& file, const QString& text) const {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    QString readBack(const QString& file) const {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return QString::fromUtf8(f.readAll());
    }
    // File reads and writes run on the thread pool: steps until a notice
    // shows.
    bool noticeShown() {
        return runUntil([this] {
            platform::waitForWorkers();
            return !noticeText().isEmpty();
        });
    }
    // Picks a file of text and answers the confirmation with answer (none:
    // no dialog is expected).
    void importText(const QString& text, const char* answer = "product_import_confirm") {
        notices->hideCurrentSnackBar();
        writeFile(path("in.csv"), text);
        dialogs->answer = path("in.csv");
        press(list, "product_import");
        QDialog* dialog = waitDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), QStringLiteral("product_import_dialog"));
        press(dialog, answer);
        runFor(50);
        if (QString(answer) == QLatin1String("product_import_confirm")) {
            ASSERT_TRUE(noticeShown());
        }
    }

    std::shared_ptr<FakeFileDialogs> dialogs;
    QTemporaryDir dir;
    AdminProductsPage* list = nullptr;
    std::optional<QString> scanned;
    int scans = 0;
};

}  // namespace korvanta::testing
