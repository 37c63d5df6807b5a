// Exports saved and read back through the file dialogs, as the screens do.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/platform_io.h"
#include "app/domain/models/member.h"
#include "app/domain/models/product.h"
#include "app/services/csv/member_csv.h"
#include "app/services/csv/product_csv.h"
#include "support/await_helper.h"
#include "support/engine_fixture.h"
#include "support/fake_file_dialogs.h"

namespace korvanta {
namespace {

// The save and open dialogs both give the path in answer, so each export is read back from the
// very file it was written to. The suggested file name does not decide the path.
TEST(CsvFiles, SavedExportsOpenAndParseBackUnchanged) {
    testing::EngineFixture engine;
    QWidget page;
    // The save and open calls below receive just the widget, so the page is tied to the engine's
    // context before either is used.
    engine.ctx->attachTo(&page);
    auto dialogs = std::make_shared<testing::FakeFileDialogs>();
    installFileDialogs(*engine.ctx, dialogs);
    QTemporaryDir dir;

    Member m;
    m.phone = QStringLiteral("0812345678");
    // Needs both treatments: a formula guard for the leading equals sign, and quoting for the
    // comma and the quotes.
    m.name = QStringLiteral("=HYPERLINK(\"http://x\"), คุณเอ");
    m.points = 1200;
    dialogs->answer = QDir(dir.path()).filePath(QStringLiteral("members.csv"));
    ASSERT_TRUE(await(downloadTextFile(&page, QStringLiteral("korvanta-members-20261214-1030.csv"),
                                       MemberCsv::exportMembers({m}))));
    QFile saved(*dialogs->answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The mark comes from saving, as the member export has none of its own, and the parser must
    // drop it again.
    EXPECT_TRUE(saved.readAll().startsWith("\xEF\xBB\xBF"));

    const std::optional<QString> text = await(pickTextFile(&page));
    ASSERT_TRUE(text);
    const QList<MemberCsvRow> rows = MemberCsv::parse(*text);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], (MemberCsvRow{*m.name, m.phone, 1200}));

    Product p;
    p.id = QStringLiteral("p1");
    // The line break inside the name must survive the file without splitting the record.
    p.name = QStringLiteral("น้ำ, \"ดี\"\nขวด");
    p.price = 7;
    dialogs->answer = QDir(dir.path()).filePath(QStringLiteral("products.csv"));
    ASSERT_TRUE(await(downloadTextFile(&page, QStringLiteral("korvanta-products-20261214-1030.csv"),
                                       ProductCsv::exportProducts({p}, {}))));
    const auto products = ProductCsv::parse(*await(pickTextFile(&page)));
    ASSERT_EQ(products.size(), 1);
    EXPECT_EQ(products[0].name, p.name);
    EXPECT_EQ(products[0].price, 7);
}

}  // namespace
}  // namespace korvanta
