// The customer display page on a display engine with its real bridge:
// what each mode shows, the side panel, the panels that keep their state,
// the member-join overlay's reply to the till and the display engine's own
// copy of the shop settings.

#include "app/features/customer_display/customer_display_page.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/domain/models/session_records.h"
#include "app/features/customer_display/customer_display_parts.h"
#include "app/features/customer_display/device_shop_settings.h"
#include "app/features/customer_display/panels/customer_entry_panels.h"
#include "app/features/customer_display/panels/customer_transfer_entry.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/settings/device_payment_qr_store.h"
#include "app/services/settings/shop_profile_store.h"
#include "app/shell/startup/app_main.h"
#include "panels/panel_fixture.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "support/screen_test.h"

// Last: its error macros would rename ours.
#define ZX_USE_UTF8 1
#include "support/zxing_read.h"

namespace korvanta::testing {
namespace {

using Mode = CustomerDisplayMode;

// Encodes a plain one-colour picture as PNG in memory, so the tests need no image files. The
// buffer writes into bytes through a pointer, so bytes is declared first and outlives it.
QByteArray png(QColor color, QSize size = {40, 30}) {
    QImage image(size, QImage::Format_RGB32);
    // A QImage made from a size holds uninitialised pixels, so the fill also makes the encoded
    // bytes the same on every run.
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Sets the list price and no total of its own, so a row's total in these tests is worked out from
// qty × price, such as 3 × 1234.5 = 3,703.5. The name is read as UTF-8, so Thai literals work.
CustomerDisplayLine line(const char* name, double qty, double price) {
    CustomerDisplayLine l;
    l.name = QString::fromUtf8(name);
    l.qty = qty;
    l.listPrice = price;
    return l;
}

// Every text a visible label of w shows.
QStringList shownTexts(QWidget* w) {
    // The order is plain labels first, then elided ones, each in child order and not in screen
    // order. Tests that compare the whole list depend on this.
    QStringList out;
    // A null widget gives an empty list, so a lacks-this-text check passes on it; pair such checks
    // with one that expects a text.
    if (!w) return out;
    // isVisibleTo(w) asks whether the label would show if w did. A label under a hidden widget
    // inside w is left out, while w itself may be hidden.
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisibleTo(w) && !l->text().isEmpty()) out << l->text();
    for (PosElidedLabel* l : w->findChildren<PosElidedLabel*>())
        if (l->isVisibleTo(w) && !l->text().isEmpty()) out << l->text();
    return out;
}

// WCAG's contrast of two colours, 1 to 21.
double contrastOf(QRgb a, QRgb b) {
    // Relative luminance: 0 for black and 1 for white, since the three weights add up to 1. Black
    // against white then gives 1.05 / 0.05 = 21.
    auto lum = [](QRgb c) {
        auto lin = [](int v) {
            // The sRGB curve is straight near black and a power above it. A channel of 10 gives
            // 0.0392 and takes the straight part; 11 gives 0.0431 and takes the power.
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
    };
    const double x = lum(a), y = lum(b);
    // The lighter colour goes on top whichever argument it is, so the order of a and b does not
    // matter, and the 0.05 keeps the divisor above zero.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The painted contrast of a text: the colour most of its visible box shows
// against the pixel that differs from it most (a glyph's solid core).
double paintedContrast(const QImage& shot, QWidget* root, QWidget* w) {
    // The visible region is in w's own coordinates and is moved into root's, because shot is a
    // picture of root. Its units serve as pixel indexes, so shot needs one pixel per widget unit.
    // The last intersection keeps pixel() inside the image.
    const QRect box = w->visibleRegion()
                          .boundingRect()
                          .translated(w->mapTo(root, QPoint(0, 0)))
                          .intersected(shot.rect());
    // Counts the pixels of each colour. Forcing the alpha byte to opaque makes the key depend on
    // red, green and blue alone.
    QHash<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) ++counts[shot.pixel(x, y) | 0xFF000000];
    QRgb ground = 0;
    // Starting below zero lets the first colour win whatever its count. With an empty box nothing
    // is counted and the result stays 1, which fails a 4.5 check instead of slipping through.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    // 1 is the contrast of a colour with itself, so a box of one flat colour returns 1. Blended
    // glyph edges score lower than the solid core and drop out of the maximum.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastOf(ground, it.key()));
    return best;
}

// The panels' display engine, with the page in place of a panel.
class DisplayPageTest : public PanelTest {
public:
    // Set by open(), or by a test that finds the page inside another root. The helpers below use
    // it unchecked, so call them after that.
    CustomerDisplayPage* page = nullptr;

    // The motion override takes no engine, so it holds beyond a single test. It is set here to
    // keep screens still, and TearDown() clears it so that the next test starts without one.
    void SetUp() override {
        PanelTest::SetUp();
        setDisplayReducesMotionForTests(true);
    }
    void TearDown() override {
        setDisplayReducesMotionForTests(std::nullopt);
        PanelTest::TearDown();
    }
    // Builds a fresh page on the fixture's engine. Settings changed before this call are in place
    // when the page is built; setSettings() also works on an open page.
    void open(int w = 1280, int h = 800) {
        page = new CustomerDisplayPage(*engine.ctx);
        placeInWindow(page);
        showWindow(w, h);
        step();
    }
    // This is the display engine's bridge. A test with a second engine reads that engine's bridge
    // from its own providers.
    LocalCustomerDisplayBridge& bridge() {
        return engine.ctx->providers().read(customerDisplayBridgeProvider);
    }
    // Pushes through the real bridge and then steps the engine, so that the page has taken the
    // snapshot before the caller looks at it.
    void show(const CustomerDisplaySnapshot& s) {
        bridge().pushLean(s);
        step();
    }
    // Changes a copy and sets it back whole, so the provider receives a new value and whatever the
    // callback leaves alone is kept.
    void setSettings(const std::function<void(ShopSettings&)>& change) {
        ShopSettings s = engine.ctx->providers().read(shopSettingsProvider);
        change(s);
        engine.ctx->providers().set(shopSettingsProvider, s);
        step();
    }
    QWidget* status() { return child(page, "customer_display_status"); }
    QWidget* side() { return child(page, "customer_display_side"); }
    QWidget* header() { return child(page, "customer_display_header"); }
    template <typename W>
    W* inStatus() {
        // Looks the widget up anew on each call, because a mode change can put another panel in
        // the status body. The result is null when there is no body or it holds no W, so tests
        // assert on it before using it.
        return page->statusBody() ? page->statusBody()->findChild<W*>() : nullptr;
    }
    // Waits for the decodes on the worker pool and takes their results.
    bool untilWorkers(const std::function<bool()>& done) {
        // Waiting for the pool is not enough: the results reach the page through the event loop,
        // so events are processed before done() is asked.
        return runUntil(
            [&] {
                platform::waitForWorkers();
                QApplication::processEvents();
                return done();
            },
            200);
    }
    // Steps this engine and another of the process until done.
    bool runBoth(EngineFixture& other, const std::function<bool()>& done) {
        // Both engines must move for a message to cross, so each turn steps this one, lets the
        // workers finish, settles the other and advances its clock by hand. The turn limit ends a
        // wait that would never succeed.
        for (int i = 0; i < 400 && !done(); ++i) {
            step();
            platform::waitForWorkers();
            other.settle();
            other.time.advance(10);
            QApplication::processEvents();
        }
        // Asks once more, so that a condition met in the last turn still counts.
        return done();
    }
};

// A snapshot with a mode and, if given, a message; the other fields keep their defaults until a
// test sets them.
CustomerDisplaySnapshot of(Mode mode, std::optional<QString> message = std::nullopt) {
    CustomerDisplaySnapshot s;
    s.mode = mode;
    s.message = std::move(message);
    return s;
}

TEST_F(DisplayPageTest, ModesShowTheirBodiesAndSideTexts) {
    open();
    // The lists are matched against whole label texts, not parts of them: a label "A · B" does not
    // satisfy an expected "A". The label names the case when a check fails.
    struct Case {
        const char* label;
        CustomerDisplaySnapshot snapshot;
        QStringList statusHas, statusLacks, sideHas, sideLacks;
    };
    // The change amount decides whether the change texts appear. 0.000000001 counts as no change
    // and must leave them out of both halves, while 20 shows them in both.
    auto thanks = [](double change) {
        CustomerDisplaySnapshot s = of(Mode::thankYou);
        s.changeAmount = change;
        return s;
    };
    // The same message and total go through two channel ids. The merchant one shows "A" and the
    // amount line, the other shows "A · B" unsplit and no amount line.
    auto qr = [](const char* channel) {
        CustomerDisplaySnapshot s = of(Mode::paymentQr, QStringLiteral("A · B"));
        s.qrChannelId = QString::fromLatin1(channel);
        s.totalHint = 150;
        return s;
    };
    // Three lines without the total line: the 60:40 title shows but the customer's top-up prompt
    // does not. helpFull adds the total as a fourth line, and then the prompt appears with the
    // customer's 40.
    CustomerDisplaySnapshot help = of(Mode::calculator, QStringLiteral("ไทยช่วยไทย\nรัฐ 60%: 60"
                                                                       "\nลูกค้า 40%: 40"));
    help.qrChannelId = QStringLiteral("thai_help_6040");
    CustomerDisplaySnapshot helpFull = help;
    helpFull.message = *help.message + QStringLiteral("\nรวม: 100");
    // The spaces around the first line check that it is trimmed: the title has to match without
    // them, and the second line becomes the detail.
    CustomerDisplaySnapshot service = of(Mode::service, QStringLiteral(" เติมเงิน \nAIS 0812345678"));
    service.totalHint = 100;
    // A payload that does not parse as JSON must lead to the waiting text instead of an entry
    // form.
    CustomerDisplaySnapshot transfer = of(Mode::serviceTransfer);
    transfer.promptPayPayload = QStringLiteral("not json");
    const QString change = QStringLiteral("เงินทอน"), paid = QStringLiteral("ชำระเงินเรียบร้อย");
    // All the cases run in this order on one page, so each also checks that nothing of the case
    // before it is left on screen.
    const Case cases[] = {
        {"tiny change",
         thanks(0.000000001),
         {QStringLiteral("ขอบคุณที่อุดหนุน")},
         {change},
         {paid},
         {change}},
        {"change 20",
         thanks(20),
         {change, QStringLiteral("20")},
         {},
         {QStringLiteral("เงินทอน 20"), change, QStringLiteral("20"), paid},
         {}},
        {"merchant QR",
         qr("merchant_x"),
         {QStringLiteral("ยอดชำระ 150 บาท"), QStringLiteral("A")},
         {QStringLiteral("A · B")},
         {QStringLiteral("ยอดสุทธิ")},
         {}},
        {"channel QR",
         qr("promptpay_x"),
         {QStringLiteral("A · B")},
         {QStringLiteral("ยอดชำระ 150 บาท")},
         {},
         {}},
        {"60:40 short",
         help,
         {QStringLiteral("ไทยช่วยไทย 60:40")},
         {QStringLiteral("คุณต้องเติมอีก")},
         {QStringLiteral("เครื่องคิดเลข")},
         {}},
        {"60:40", helpFull, {QStringLiteral("คุณต้องเติมอีก"), QStringLiteral("40")}, {}, {}, {}},
        {"service",
         service,
         {QStringLiteral("เติมเงิน"), QStringLiteral("AIS 0812345678"), QStringLiteral("100"),
          QStringLiteral("เลือกรายการที่แคชเชียร์")},
         {},
         {QStringLiteral("รอกรอกรายการบริการ")},
         {}},
        {"service one line", of(Mode::service, QStringLiteral("เติมเงิน")), {}, {}, {}, {}},
        {"service empty",
         of(Mode::service, QStringLiteral(" ")),
         {QStringLiteral("บริการหน้าร้าน")},
         {},
         {},
         {}},
        {"transfer not json", transfer, {QStringLiteral("รอข้อมูลจากจอร้าน")}, {}, {}, {}},
        {"idle",
         of(Mode::idle),
         {QStringLiteral("กำลังเลือกซื้อสินค้า")},
         {},
         {QStringLiteral("ยินดีต้อนรับ"), QStringLiteral("ยังไม่มีสินค้าในรายการ")},
         {QStringLiteral("ยอดรวม")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        show(c.snapshot);
        const QStringList st = shownTexts(status()), sd = shownTexts(side());
        for (const QString& t : c.statusHas) EXPECT_TRUE(st.contains(t)) << t.toStdString();
        for (const QString& t : c.statusLacks) EXPECT_FALSE(st.contains(t)) << t.toStdString();
        for (const QString& t : c.sideHas) EXPECT_TRUE(sd.contains(t)) << t.toStdString();
        for (const QString& t : c.sideLacks) EXPECT_FALSE(sd.contains(t)) << t.toStdString();
    }
    // An empty detail label would not appear in shownTexts(), so the lookup by object name checks
    // that a one-line message makes no such label at all.
    show(of(Mode::service, QStringLiteral("เติมเงิน")));
    EXPECT_EQ(page->statusBody()->findChild<QLabel*>(QStringLiteral("service_detail")), nullptr);
    show(of(Mode::idle));
    EXPECT_NE(page->statusBody()->findChild<DisplayLogo*>(QStringLiteral("status_logo")), nullptr);
}

TEST_F(DisplayPageTest, HeaderNameLogoAndMemberChip) {
    const QByteArray logo = png(Qt::blue);
    // The settings hold the default name and a logo, so the header has a logo to fall back on but
    // no shop name of its own.
    setSettings([&](ShopSettings& s) {
        s.shopName = ShopSettings::defaultShopName();
        s.setLogo(logo);
    });
    open();
    auto* headerLogo = child<DisplayLogo>(page, "customer_display_header_logo");
    auto* name = child<PosElidedLabel>(page, "customer_display_shop_name");
    CustomerDisplaySnapshot s = of(Mode::cart);
    // A name of spaces counts as no name. With the default name in the settings as well, the
    // header shows its general word for a shop.
    s.shopName = QStringLiteral("   ");
    show(s);
    EXPECT_EQ(name->text(), QStringLiteral("ร้านค้า"));
    EXPECT_EQ(headerLogo->face(), DisplayLogo::Face::logo) << "no logo text: the settings' logo";

    s.shopName = QStringLiteral("  ร้านป้าแดง ");
    // A logo text that is set, even with nothing in it, replaces the settings' logo, so the brand
    // mark shows although the settings still hold the blue picture.
    s.shopLogoB64 = QString();
    s.memberName = QStringLiteral("คุณเอ");
    show(s);
    EXPECT_EQ(name->text(), QStringLiteral("ร้านป้าแดง"));
    EXPECT_EQ(headerLogo->face(), DisplayLogo::Face::brandMark);
    EXPECT_EQ(child<PosElidedLabel>(page, "customer_display_member_label")->text(),
              s.memberChipLabel());

    s.shopLogoB64 = QStringLiteral("***");
    show(s);
    EXPECT_EQ(headerLogo->face(), DisplayLogo::Face::brandMark) << "broken base64 is no logo";
    s.shopLogoB64 = QString::fromLatin1(png(Qt::red).toBase64());
    show(s);
    EXPECT_EQ(headerLogo->face(), DisplayLogo::Face::logo);
    EXPECT_TRUE(shownTexts(header()).contains(QStringLiteral("CD · SUNMI v1.1.3")));
    auto* clock = child<DisplayClock>(page, "display_clock");
    EXPECT_EQ(clock->timeText(), QStringLiteral("10:00"));
    EXPECT_EQ(clock->dateText(), QStringLiteral("จ. 1 มิ.ย."));
    // The clock follows the engine's time, not the machine's: stepping 60000 ms takes it from
    // 10:00 to 10:01.
    step(60000);
    EXPECT_EQ(clock->timeText(), QStringLiteral("10:01"));
}

TEST_F(DisplayPageTest, ThankYouBadgePulsesOnlyWhenMotionIsAllowed) {
    open();
    // Motion is allowed before the push, because the badge is built when the mode arrives.
    setDisplayReducesMotionForTests(false);
    show(of(Mode::thankYou));
    auto* badge = inStatus<ThankYouBadge>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->objectName(), QStringLiteral("thank_you_pulse"));
    EXPECT_NE(badge->findChild<QWidget*>(QStringLiteral("thank_you_heart_badge")), nullptr);
    EXPECT_TRUE(badge->isPulsing());
    page->hide();
    EXPECT_FALSE(badge->isPulsing()) << "stops with the screen";
    // The page is shown again before the second half. On a hidden page the badge does not pulse
    // anyway, and the check on reduced motion would prove nothing.
    page->show();
    setDisplayReducesMotionForTests(true);
    // Going through idle makes the page build a new badge; a second thank-you push in a row would
    // keep the panel that is there.
    show(of(Mode::idle));
    show(of(Mode::thankYou));
    EXPECT_FALSE(inStatus<ThankYouBadge>()->isPulsing());
    EXPECT_EQ(inStatus<ThankYouBadge>()->scale(), 1.0);
}

TEST_F(DisplayPageTest, SideListsNewestFirstWithQuantityChips) {
    open();
    CustomerDisplaySnapshot s = of(Mode::cart);
    // The lines go in oldest first and the rows come out reversed, so A, the first line, is row 2.
    // Its total is 2.5 × 10 = 25.
    s.lines = {line("A", 2.5, 10), line("B", 3, 1234.5), line("C", 1, 5)};
    show(s);
    DisplayLinesModel* m = page->lines();
    ASSERT_EQ(m->rowCount(), 3);
    const struct {
        int row;
        const char *name, *qty, *total;
    } rows[] = {{0, "C", "×1", "5"}, {1, "B", "×3", "3,703.5"}, {2, "A", "×2.5", "25"}};
    for (const auto& r : rows) {
        const QModelIndex at = m->index(r.row);
        EXPECT_EQ(at.data().toString(), QString::fromUtf8(r.name));
        EXPECT_EQ(at.data(DisplayLinesModel::qtyRole).toString(), QString::fromUtf8(r.qty));
        EXPECT_EQ(at.data(DisplayLinesModel::totalRole).toString(), QString::fromUtf8(r.total));
    }
    // A scan adds one row on top without a reset.
    const int resets = m->resets();
    s.lines.append(line("D", 1, 7));
    show(s);
    // An unchanged reset count shows that the new line was inserted into the model and the list
    // was not rebuilt.
    EXPECT_EQ(m->resets(), resets);
    EXPECT_EQ(m->index(0).data().toString(), QStringLiteral("D"));
    EXPECT_TRUE(shownTexts(side()).contains(QStringLiteral("ยอดสุทธิ")));
}

TEST_F(DisplayPageTest, PaymentQrLoadsOncePerStoreAndChannel) {
    const QByteArray stored = png(Qt::black);
    // The stored image must be saved before the panel asks for it; run() finishes the write first,
    // and the last argument is the shop it belongs to.
    ASSERT_TRUE(engine.run(DevicePaymentQrStore::save(*engine.ctx, QStringLiteral("merchant_kbank"),
                                                      stored, QStringLiteral("0812345678"))));
    open();
    // The channel stays the same throughout, so the shop id and the inline image are what decide
    // whether the store is read.
    auto snapshot = [](const char* store, std::optional<QString> inlineB64) {
        CustomerDisplaySnapshot s = of(Mode::paymentQr);
        s.qrChannelId = QStringLiteral("merchant_kbank");
        s.qrStoreId = QString::fromLatin1(store);
        s.qrImageB64 = std::move(inlineB64);
        return s;
    };
    show(snapshot("0812345678", QString::fromLatin1(png(Qt::red).toBase64())));
    auto* panel = inStatus<PaymentQrPanel>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->hasImage());
    EXPECT_FALSE(panel->isLoading());
    EXPECT_EQ(panel->storeReads(), 0) << "an inline image never asks the store";
    EXPECT_EQ(shownTexts(status()).filter(QStringLiteral("สแกน QR เพื่อโอนเงิน")).size(), 1);

    show(snapshot("0812345678", QStringLiteral("%%not base64")));
    ASSERT_EQ(inStatus<PaymentQrPanel>(), panel) << "the same mode keeps the panel";
    ASSERT_TRUE(runUntil([&] { return !panel->isLoading(); }));
    EXPECT_EQ(panel->storeReads(), 1);
    EXPECT_TRUE(panel->hasImage()) << "a broken inline text falls back to the stored image";

    show(snapshot("0812345678", std::nullopt));
    // Gives an unwanted second read time to start; checked straight after the push, the count
    // could still be 1 by luck.
    runFor(50);
    EXPECT_EQ(panel->storeReads(), 1) << "same store and channel: loaded already";

    // Another shop id under the same channel is a new key, so the store is read again. The image
    // saved for 0812345678 must not be shown for this shop.
    show(snapshot("0899999999", std::nullopt));
    ASSERT_TRUE(runUntil([&] { return !panel->isLoading(); }));
    EXPECT_EQ(panel->storeReads(), 2);
    EXPECT_FALSE(panel->hasImage()) << "nothing stored for that shop: the outline shows";
    EXPECT_TRUE(child(panel, "payment_qr_outline")->isVisibleTo(panel));
}

// Reads a painted QR code back, so the tests check what a phone would scan and not just that a
// picture exists. No readable code gives nullopt.
std::optional<QString> decodeQr(const QPixmap& pixmap) {
    const QImage rgb = pixmap.toImage().convertToFormat(QImage::Format_RGB888);
    // The view points into rgb's pixels without copying them, so rgb must stay alive until the
    // read is done. QImage pads its rows to four bytes (41 pixels take 123 bytes, stored as 124),
    // so the real row length is passed.
    const ZXing::ImageView view(rgb.constBits(), rgb.width(), rgb.height(), ZXing::ImageFormat::RGB,
                                int(rgb.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result r = ZXing::ReadBarcode(view, hints);
    if (!r.isValid()) return std::nullopt;
    return QString::fromStdString(r.text());
}

TEST_F(DisplayPageTest, LineFriendShowsTheLinkAsQrAndText) {
    open();
    const QString link = QStringLiteral("https://line.me/R/ti/p/@shop42");
    CustomerDisplaySnapshot s = of(Mode::lineFriend);
    s.promptPayPayload = link;
    show(s);
    auto* image = page->statusBody()->findChild<QLabel*>(QStringLiteral("display_qr_image"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(decodeQr(image->pixmap()), link);
    EXPECT_EQ(child<QLabel>(page->statusBody(), "line_friend_link")->text(), link);
    shot(QStringLiteral("line-friend"));

    // Without a link the panel keeps its title but makes neither the code nor the link text, so no
    // stale code from the push before stays on screen.
    show(of(Mode::lineFriend));
    EXPECT_EQ(page->statusBody()->findChild<QLabel*>(QStringLiteral("display_qr_image")), nullptr);
    EXPECT_EQ(page->statusBody()->findChild<QLabel*>(QStringLiteral("line_friend_link")), nullptr);
    EXPECT_TRUE(shownTexts(status()).contains(QStringLiteral("เพิ่มเพื่อน LINE")));

    // A payload is drawn once while it stays.
    CustomerDisplaySnapshot pay = of(Mode::promptPay);
    // The spaces around the payload must not end up in the code: it is read back below without
    // them.
    pay.promptPayPayload = QStringLiteral(" 000201010212 ");
    // The count already includes earlier drawings, so the test compares the difference. The second
    // push changes the message alone and must add no drawing.
    const int draws = page->qrDraws();
    show(pay);
    pay.message = QStringLiteral("สแกนจ่าย");
    show(pay);
    EXPECT_EQ(page->qrDraws(), draws + 1);
    EXPECT_EQ(decodeQr(child<QLabel>(page->statusBody(), "display_qr_image")->pixmap()),
              QStringLiteral("000201010212"));
}

TEST_F(DisplayPageTest, SlideshowStepsEveryFiveSecondsAndRestartsOnANewCount) {
    setSettings([](ShopSettings& s) {
        // The third entry cannot be decoded but still counts as a slide, hence 1/3 and not 1/2.
        s.customerDisplayImages = {png(Qt::red), png(Qt::green), QByteArray("not an image")};
    });
    open();
    auto* slides = inStatus<IdleSlideshow>();
    ASSERT_NE(slides, nullptr) << "idle with images shows the slideshow";
    ASSERT_TRUE(untilWorkers([&] { return page->frameDecodes() > 0; }));
    EXPECT_EQ(slides->counterText(), QStringLiteral("1/3"));
    shot(QStringLiteral("idle-slideshow"));
    // Three steps go through the last slide and back to the first, so the wrap from 3/3 to 1/3 is
    // covered.
    for (const char* next : {"2/3", "3/3", "1/3"}) {
        step(IdleSlideshow::kStepMs);
        EXPECT_EQ(slides->counterText(), QString::fromLatin1(next));
    }
    // Cart shows the images too; a new mode starts its own slideshow.
    CustomerDisplaySnapshot cart = of(Mode::cart);
    cart.lines = {line("A", 1, 5)};
    // The mode change may delete the old slideshow. A QPointer turns null then, so the check below
    // accepts either a deleted or a hidden one.
    QPointer<IdleSlideshow> idleSlides = slides;
    show(cart);
    slides = inStatus<IdleSlideshow>();
    ASSERT_NE(slides, nullptr);
    EXPECT_FALSE(idleSlides && idleSlides->isVisible());
    EXPECT_EQ(slides->counterText(), QStringLiteral("1/3"));
    // Moves to 2/3 before the next push; at 1/3 a slideshow that wrongly restarted would look the
    // same as one that was kept.
    step(IdleSlideshow::kStepMs);
    cart.lines.append(line("B", 1, 5));
    show(cart);
    EXPECT_EQ(inStatus<IdleSlideshow>(), slides) << "the same mode keeps it";
    EXPECT_EQ(slides->counterText(), QStringLiteral("2/3"));
    // A fourth image changes the count under a running slideshow: the widget stays, but it goes
    // back from 2/3 to 1/4 and steps on from there.
    setSettings([](ShopSettings& s) { s.customerDisplayImages.append(png(Qt::blue)); });
    EXPECT_EQ(inStatus<IdleSlideshow>(), slides);
    EXPECT_EQ(slides->counterText(), QStringLiteral("1/4"));
    step(IdleSlideshow::kStepMs);
    EXPECT_EQ(slides->counterText(), QStringLiteral("2/4"));

    page->hide();
    EXPECT_FALSE(slides->isStepping()) << "timers stop with the screen";
    EXPECT_FALSE(child<DisplayClock>(page, "display_clock")->isTicking());
}

TEST_F(DisplayPageTest, PanelsKeepStateWithinTheirMode) {
    open();
    show(of(Mode::memberPhone, QStringLiteral("เบอร์สมาชิก")));
    // Clicks the real key buttons by object name, so the digits take the same way as a customer's
    // touch.
    auto typeDigits = [&] {
        for (const char* k : {"phone-key-0", "phone-key-8"})
            for (PosButton* b : page->findChildren<PosButton*>(QString::fromLatin1(k))) b->click();
        step();
    };
    typeDigits();
    ASSERT_NE(inStatus<MemberPhonePad>(), nullptr);
    EXPECT_EQ(inStatus<MemberPhonePad>()->digits(), QStringLiteral("08"));
    // The till may push the same mode again while the customer is typing; the digits must survive
    // that.
    show(of(Mode::memberPhone, QStringLiteral("เบอร์สมาชิก")));
    EXPECT_EQ(inStatus<MemberPhonePad>()->digits(), QStringLiteral("08"));
    // Leaving the mode ends the entry: on return the pad is empty, so one customer's number is not
    // shown to the next.
    show(of(Mode::cart));
    show(of(Mode::memberPhone));
    EXPECT_EQ(inStatus<MemberPhonePad>()->digits(), QString());

    auto request = [](const char* id) {
        CustomerDisplaySnapshot s = of(Mode::serviceTransfer);
        s.promptPayPayload =
            QStringLiteral(R"({"requestId":"%1","field":"amount"})").arg(QString::fromLatin1(id));
        return s;
    };
    show(request("r-1"));
    // A QPointer is needed for the last comparison. If the first entry is deleted, the new one
    // could get the same address, and a raw pointer would then make the two look equal.
    QPointer<CustomerTransferEntry> first = inStatus<CustomerTransferEntry>();
    ASSERT_TRUE(first);
    show(request("r-1"));
    EXPECT_EQ(inStatus<CustomerTransferEntry>(), first.data());
    show(request("r-2"));
    ASSERT_NE(inStatus<CustomerTransferEntry>(), nullptr);
    EXPECT_NE(inStatus<CustomerTransferEntry>(), first.data()) << "a new request, a new entry";
}

// Every text of the customer's entry panels, as painted over the red panel,
// stands out at 4.5 : 1 at least: titles, the consent's text box and
// buttons, the top-up's steps and buttons, the transfer entry's texts.
TEST_F(DisplayPageTest, TheEntryPanelsTextsStandOutAsPainted) {
    open();
    // Measures the step now on screen. It steps the engine first, so that the layout and the last
    // press are painted before the page is grabbed.
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        step();
        shot(QStringLiteral("display-") + QString::fromUtf8(what).replace(u' ', u'-'));
        const QImage painted = page->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int checked = 0;
        for (QWidget* w : page->statusBody()->findChildren<QWidget*>()) {
            QString shown;
            if (auto* l = qobject_cast<QLabel*>(w))
                shown = l->text();
            else if (auto* b = qobject_cast<PosButton*>(w))
                shown = b->text();
            // Skips texts that are blank or hidden, and those clipped to less than 12 units high,
            // where too little of a glyph shows to measure its colour.
            if (shown.trimmed().isEmpty() || !w->isVisibleTo(page) ||
                w->visibleRegion().boundingRect().height() < 12)
                continue;
            ++checked;
            // The image is a grab of the page, so the page is the root that the widget's box is
            // mapped to.
            EXPECT_GE(paintedContrast(painted, page, w), 4.5)
                << shown.toStdString() << " (" << w->objectName().toStdString() << ")";
        }
        // Guards against an empty pass: if the panel had no texts, or they were all skipped, the
        // loop would succeed without measuring anything.
        EXPECT_GT(checked, 2);
    };
    show(of(Mode::serviceConsent, QStringLiteral("แจ้งความเป็นส่วนตัว\nร้านเก็บชื่อและเบอร์โทร")));
    check("consent");
    press(QStringLiteral("consent-accept"));
    check("consent answered");
    show(of(Mode::serviceTopup));
    check("top-up network");
    // The presses lead through the top-up one step at a time: network, ten digits and next, then
    // amount and send. Each check belongs to the step reached just before it, so their order
    // matters.
    press(QStringLiteral("topup-network-True"));
    check("top-up phone");
    typeKeys(QStringLiteral("topup-key-"), QStringLiteral("0812345678"));
    press(QStringLiteral("topup-key-ถัดไป"));
    check("top-up amount");
    press(QStringLiteral("topup-preset-100"));
    press(QStringLiteral("topup-send"));
    check("top-up sent");
    show(of(Mode::memberPhone, QStringLiteral("เบอร์สมาชิก")));
    check("member phone");
    CustomerDisplaySnapshot transfer = of(Mode::serviceTransfer);
    transfer.promptPayPayload =
        QStringLiteral(R"({"requestId":"r-1","field":"accountNo","bank":"ธนาคารกรุงไทย"})");
    show(transfer);
    check("transfer");
}

// The footer lists what the lines lose and what a split's other payments
// take, so that the lines, the rows and the net total add up.
TEST_F(DisplayPageTest, TheFooterListsTheDiscountAndTheSplitsOtherPart) {
    open();
    auto footerTexts = [&] { return shownTexts(child(page, "customer_display_footer")); };
    CustomerDisplaySnapshot s = of(Mode::cart);
    // 100 + 95 = 195 for the lines, less the discount of 15, gives the subtotal and net total of
    // 180.
    s.lines = {line("ก", 1, 100), line("ข", 1, 95)};
    s.subtotal = 180;
    s.vatAmount = 0;
    s.vatLabel = QStringLiteral("VAT");
    s.netTotal = 180;
    s.discountAmount = 15;
    show(s);
    // The whole list is compared, so the order of the rows and the minus sign count too, and a VAT
    // of 0 keeps its row.
    EXPECT_EQ(footerTexts(),
              (QStringList{"ส่วนลด", "-15", "ยอดรวม", "180", "VAT", "0", "ยอดสุทธิ", "180"}));
    s.lines = {line("ก", 1, 100), line("ข", 1, 52)};
    // Unsetting the discount must remove its row. The lines now make 100 + 52 = 152, and the 100
    // paid elsewhere leaves a net total of 52.
    s.discountAmount.reset();
    s.subtotal = 152;
    s.netTotal = 52;
    s.paidElsewhere = 100;
    show(s);
    EXPECT_EQ(footerTexts(),
              (QStringList{"ยอดรวม", "152", "VAT", "0", "แบ่งชำระส่วนอื่น", "-100", "ยอดสุทธิ", "52"}));
    s.paidElsewhere.reset();
    s.netTotal = 152;
    show(s);
    EXPECT_EQ(footerTexts(), (QStringList{"ยอดรวม", "152", "VAT", "0", "ยอดสุทธิ", "152"}));
}

TEST_F(DisplayPageTest, EachConsentInARowIsAnsweredOnItsOwnButtons) {
    open();
    show(of(Mode::serviceConsent, QStringLiteral("แจ้งความเป็นส่วนตัว\nเก็บชื่อ")));
    ASSERT_TRUE(click(page->statusBody(), "consent-accept"));
    step();
    // Kept as a QPointer, because the next question may delete this panel.
    QPointer<ConsentPanel> first = inStatus<ConsentPanel>();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isAnswered());
    // The same question again keeps its answer.
    show(of(Mode::serviceConsent, QStringLiteral("แจ้งความเป็นส่วนตัว\nเก็บชื่อ")));
    EXPECT_EQ(inStatus<ConsentPanel>(), first.data());

    // The mode is the same but the question is not. An answer carried over would record consent to
    // something the customer has not been asked.
    show(of(Mode::serviceConsent, QStringLiteral("อ่านบัตรประชาชน\nเสียบบัตร")));
    ConsentPanel* second = inStatus<ConsentPanel>();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->isAnswered());
    EXPECT_EQ(second->titleText(), QStringLiteral("อ่านบัตรประชาชน"));
    EXPECT_FALSE(shownTexts(page->statusBody()).contains(QStringLiteral("ยอมรับแล้ว — รอขั้นตอนถัดไป")));
    // The button is looked up by name, so a leftover first panel could take this click; the check
    // on second shows that it reached the new panel.
    ASSERT_TRUE(click(page->statusBody(), "consent-accept"));
    step();
    EXPECT_TRUE(second->isAccepted());
}

// The till's rows already hold the VAT on top: closing the card keeps them.
TEST_F(DisplayPageTest, MemberJoinCloseKeepsTheTillsMoneyRows) {
    // VAT is on top here: 187 × 0.07 = 13.09, and 187 + 13.09 = 200.09. Adding it a second time to
    // 200.09 would give about 214.10.
    setSettings([](ShopSettings& s) {
        s.vatEnabled = true;
        s.vatRate = 0.07;
        s.pricesIncludeVat = false;
    });
    open();
    CustomerDisplaySnapshot s = of(Mode::paymentQr, QStringLiteral("สมัครสมาชิก"));
    s.qrChannelId = QStringLiteral("member_join");
    // The line's 200.5 differs from the net total on purpose of the check: a total worked out
    // again from the lines would not match 200.09.
    s.lines = {line("A", 1, 200.5)};
    s.totalHint = 200.09;
    s.promoTotal = 200.09;
    s.subtotal = 187;
    s.vatAmount = 13.09;
    s.vatLabel = QStringLiteral("ภาษีมูลค่าเพิ่ม 7%");
    s.netTotal = 200.09;
    show(s);
    ASSERT_TRUE(click(child(page, "member-join-qr-overlay"), "member_join_qr_close"));
    runFor(30);
    const CustomerDisplaySnapshot sent = bridge().current();
    EXPECT_EQ(sent.mode, Mode::cart);
    // Compared exactly, because these amounts are to be passed on as they came and not worked out
    // again.
    EXPECT_EQ(sent.subtotal, 187);
    EXPECT_EQ(sent.vatAmount, 13.09);
    EXPECT_EQ(sent.netTotal, 200.09);
    EXPECT_EQ(page->view().money.netTotal, 200.09);
}

TEST_F(DisplayPageTest, MemberJoinCloseSendsTheCartBackToTheTill) {
    // A second engine in the same process plays the till, so the reply has to cross from one
    // engine's bridge to the other's.
    EngineFixture till(engine, "till");
    LocalCustomerDisplayBridge& tillBridge =
        till.ctx->providers().read(customerDisplayBridgeProvider);
    setSettings([](ShopSettings& s) {
        s.vatEnabled = true;
        s.vatRate = 0.07;
        s.pricesIncludeVat = true;
    });
    open();
    CustomerDisplaySnapshot s = of(Mode::paymentQr, QStringLiteral("สมัครสมาชิก"));
    s.qrChannelId = QStringLiteral("member_join");
    s.promptPayPayload = QStringLiteral("https://example.test/m/join");
    // 2 × 53.5 = 107 at list price against a promotion total of 100. No subtotal, VAT or net total
    // is set, so closing the card has to work them out.
    s.lines = {line("A", 2, 53.5)};
    s.totalHint = 107;
    s.promoTotal = 100;
    s.memberName = QStringLiteral("คุณบี");
    s.memberPoints = 12;
    s.changeAmount = 5;
    s.qrStoreId = QStringLiteral("0812345678");
    show(s);
    QWidget* overlay = child(page, "member-join-qr-overlay");
    ASSERT_NE(overlay, nullptr);
    // The overlay has to cover the whole page, the side panel included.
    EXPECT_EQ(overlay->geometry(), page->rect());
    shot(QStringLiteral("member-join"));
    ASSERT_TRUE(click(overlay, "member_join_qr_close"));
    runFor(30);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("member-join-qr-overlay")), nullptr);

    const CustomerDisplaySnapshot sent = bridge().current();
    EXPECT_EQ(sent.mode, Mode::cart);
    // The cart and the member go back to the till unchanged, while the fields of the payment and
    // QR screens below are cleared, so that they cannot show up again in cart mode.
    EXPECT_EQ(sent.lines, s.lines);
    EXPECT_EQ(sent.promoTotal, 100);
    EXPECT_EQ(sent.memberName, s.memberName);
    EXPECT_EQ(sent.memberPoints, 12);
    EXPECT_FALSE(sent.changeAmount);
    EXPECT_FALSE(sent.qrStoreId);
    EXPECT_FALSE(sent.qrChannelId);
    ASSERT_TRUE(sent.netTotal);
    EXPECT_DOUBLE_EQ(*sent.netTotal, 100) << "money of the promotion total";
    // Prices include VAT here, so it is taken out of the total: 100 × 7 / 107 = 6.542, rounded to
    // 6.54.
    EXPECT_NEAR(*sent.vatAmount, 6.54, 1e-9);  // in whole satang

    ASSERT_TRUE(runBoth(till, [&] { return tillBridge.current().mode == Mode::cart; }));
    EXPECT_EQ(tillBridge.current().memberName, s.memberName);
    till.settle();
}

// The display engine as the host starts it, reading the till's shop.
class DisplayEngineSettingsTest : public DisplayPageTest {
public:
    // Writes a shop the way a signed-in device holds it: the profile under its own key, then the
    // session that names the shop. The profile goes first, so the session does not point at a
    // profile that is not there yet. The engine passed in does the writing.
    void store(EngineFixture& e, const char* storeId, int images) {
        StoreSession session;
        session.storeId = QString::fromLatin1(storeId);
        session.storeName = QStringLiteral("ร้าน ") + session.storeId;
        ShopSettings settings = ShopSettings::freshFor(session.storeId);
        settings.shopName = session.storeName;
        for (int i = 0; i < images; ++i) settings.customerDisplayImages.append(png(Qt::cyan));
        e.run(e.prefs->setString(
            ShopProfileStore::profileKey(session.storeId),
            QString::fromStdString(ShopProfileStore::encodeProfile(settings).dump())));
        e.run(e.prefs->setString(QString::fromLatin1(SessionPersistence::kShopKey),
                                 QString::fromStdString(session.toJson().dump())));
    }
};

TEST_F(DisplayEngineSettingsTest, ShowsTheStoredShopsImagesAndFollowsAShopChange) {
    // The shop has to be stored before the engine starts, because this test checks what the
    // startup reads.
    store(engine, "0811111111", 2);
    engine.run(startCustomerDisplayEngine(*engine.ctx));
    auto* root = customerDisplayRoot(*engine.ctx);
    placeInWindow(root);
    showWindow(1280, 800);
    // The startup builds the page itself, so it is looked up in the root and not made by open();
    // the fixture's helpers then work on it.
    page = root->findChild<CustomerDisplayPage*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(untilWorkers([&] { return page->view().idleImages.size() == 2; }));
    EXPECT_NE(inStatus<IdleSlideshow>(), nullptr);
    EXPECT_EQ(page->view().shopName, QStringLiteral("ร้าน 0811111111"));

    EngineFixture till(engine, "till");
    LocalCustomerDisplayBridge& tillBridge =
        till.ctx->providers().read(customerDisplayBridgeProvider);
    // Another shop with another number of images, so the wait below cannot be met by the first
    // shop's two.
    store(till, "0822222222", 3);
    tillBridge.pushLean(CustomerDisplaySnapshot::idle());
    ASSERT_TRUE(runBoth(till, [&] { return page->view().idleImages.size() == 3; }));
    ASSERT_TRUE(untilWorkers([&] { return page->frameDecodes() > 0; }));
    EXPECT_EQ(inStatus<IdleSlideshow>()->counterText(), QStringLiteral("1/3"));

    // A broken profile keeps what shows; signing out drops the shop's images.
    till.run(till.prefs->setString(ShopProfileStore::profileKey(QStringLiteral("0822222222")),
                                   QStringLiteral("{broken")));
    // The name "x" marks this push, so the wait below knows that it has arrived. The images alone
    // could not tell, as they are expected to stay.
    tillBridge.pushLean(CustomerDisplaySnapshot::idle().copyWith(QStringLiteral("x")));
    ASSERT_TRUE(runBoth(till, [&] { return bridge().current().shopName == QStringLiteral("x"); }));
    // Lets a reading of the broken profile finish before the count is checked; otherwise 3 could
    // just mean that nothing had been read yet.
    platform::waitForWorkers();
    step();
    EXPECT_EQ(page->view().idleImages.size(), 3);
    // Removing the session is what signs the shop out here; the profile entry stays in the
    // preferences.
    till.run(till.prefs->remove(QString::fromLatin1(SessionPersistence::kShopKey)));
    tillBridge.pushLean(CustomerDisplaySnapshot::idle());
    ASSERT_TRUE(runBoth(till, [&] { return page->view().idleImages.isEmpty(); }));
    EXPECT_EQ(inStatus<IdleSlideshow>(), nullptr);
    till.settle();
}

TEST_F(DisplayEngineSettingsTest, BrokenCopiesKeepTheDefault) {
    // Both texts must be usable: a missing session, a session that is no object, a profile that
    // does not parse and a field of the wrong type each give no settings at all, not partly filled
    // ones.
    EXPECT_FALSE(decodeDeviceShopSettings(std::nullopt, QStringLiteral("{}")));
    EXPECT_FALSE(decodeDeviceShopSettings(QStringLiteral("[1]"), QStringLiteral("{}")));
    EXPECT_FALSE(decodeDeviceShopSettings(QStringLiteral(R"({"storeId":"0811111111"})"),
                                          QStringLiteral("{not json")));
    EXPECT_FALSE(decodeDeviceShopSettings(QStringLiteral(R"({"storeId":"0811111111"})"),
                                          QStringLiteral(R"({"vatEnabled":"yes"})")));
    // The smallest pair that works: the name comes from the profile and the shop id from the
    // session.
    const auto read = decodeDeviceShopSettings(QStringLiteral(R"({"storeId":"0811111111"})"),
                                               QStringLiteral(R"({"shopName":"ร้านหนึ่ง"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->shopName, QStringLiteral("ร้านหนึ่ง"));
    EXPECT_EQ(read->storeId, QStringLiteral("0811111111"));
}

// One picture per mode at both display sizes (KORVANTA_SHOT_DIR), and every
// mode fitting a 1024 × 600 display.
TEST_F(DisplayPageTest, EveryModeFitsBothSizes) {
    CustomerDisplaySnapshot base;
    base.lines = {line("น้ำดื่มตราช้าง 600 มล. แพ็ค 12 ขวด ราคาพิเศษ", 2, 65),
                  line("ขนมปังกรอบ", 1.5, 20)};
    // 2 × 65 + 1.5 × 20 = 130 + 30 = 160, so the total agrees with the lines.
    base.totalHint = 160;
    base.memberName = QStringLiteral("คุณเอ");
    base.memberPoints = 120;
    base.shopName = QStringLiteral("ร้านป้าแดง");
    for (QSize size : {QSize(1280, 800), QSize(1024, 600)}) {
        open(size.width(), size.height());
        for (const auto& [mode, name] : kCustomerDisplayModeNames) {
            CustomerDisplaySnapshot s = base;
            s.mode = mode;
            s.message = QStringLiteral("ข้อความ\nรายละเอียด");
            // Some modes need data of their own to show their full panel, so it is filled in here;
            // with the bare base they would be measured at their emptiest.
            if (mode == Mode::promptPay)
                s.promptPayPayload = QStringLiteral("00020101021229370016");
            if (mode == Mode::thankYou) s.changeAmount = 40;
            if (mode == Mode::serviceTransfer)
                s.promptPayPayload = QStringLiteral(R"({"requestId":"r","field":"accountNo"})");
            show(s);
            EXPECT_LE(page->statusBody()->width(), status()->width()) << name;
            // The minimum height is held to 600 at the larger size too, since a page that needs
            // more could not shrink to the small display.
            EXPECT_LE(page->minimumSizeHint().height(), 600) << name;
            // The width is part of the picture's name, so the second size does not overwrite the
            // first.
            shot(QStringLiteral("display-%1-%2").arg(QString::fromLatin1(name)).arg(size.width()));
        }
        // The old window goes before the next size. Its replacement needs the theme and the engine
        // attached again, and page must not be used until the next open() sets it.
        window.reset();
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        engine.ctx->attachTo(window.get());
    }
}

}  // namespace
}  // namespace korvanta::testing
