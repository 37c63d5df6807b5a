/*
 * Runs a shop's till as a separate process and gives the parent program the means to drive it and
 * look at the shared PostgreSQL server behind it. The parent's ShopTill starts the same executable
 * again with environment variables set; in the child, runShopTill builds a TillProgram and lets
 * serve read command lines from stdin. Each command line runs to its end and is answered with one
 * JSON line on stdout, so requests and answers are matched by order alone. The first answer
 * belongs to the start-up and must be taken before the first command's answer. ShopServerView
 * reads the server's tables directly, which shows what the server holds rather than what a till
 * believes.
 */
#include "shop_till.h"

#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/domain/models/payment_split.h"
#include "app/features/till/held_bills_notifier.h"
#include "app/features/till/history/bill_actions.h"
#include "app/features/till/page/till_background.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/services/catalog/catalog_bootstrap_flow.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/shop_stock_count_draft_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/flows/background_shop_pulls.h"
#include "app/services/members/member_cells.h"
#include "app/services/members/member_store.h"
#include "app/services/print/receipt_printer_cell.h"
#include "app/services/promo/promotion_cells.h"
#include "app/services/returns/return_database.h"
#include "app/services/returns/return_quote.h"
#include "app/services/returns/sale_return_store.h"
#include "app/services/settings/till_station_store.h"
#include "app/services/shift/shift_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/cloud/pg/pg_shop_server_address.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure/secure_credential_store.h"
#include "platform/time/time_source.h"
#include "tests/platform/cloud_pg/pg_cluster.h"

namespace korvanta::testing {

namespace {

// The contract between the two processes: ShopTill::launch() sets these and the child reads them
// back. kTillVar does double duty, since its mere presence is what makes isShopTillProcess() true.
const char* kTillVar = "KORVANTA_SHOP_TILL";  // the data folder
const char* kShopVar = "KORVANTA_SHOP_TILL_SHOP";
const char* kCodeVar = "KORVANTA_SHOP_TILL_CODE";
const char* kServerVar = "KORVANTA_SHOP_TILL_SERVER";
const char* kNameVar = "KORVANTA_SHOP_TILL_NAME";

// Fixed sources that the overrides in TillProgram's constructor watch. Readers of the overridden
// providers get every staff permission and an empty promotion list, so a sale's total does not
// depend on promotions.
const platform::StateProvider<StaffPermissionSet> tillRightsProvider{
    "shopTillRights", [](platform::Ref&) { return allStaffPermissions(); }};
const platform::StateProvider<QList<Promotion>> tillPromotionsProvider{
    "shopTillPromotions", [](platform::Ref&) { return QList<Promotion>(); }};

// Both coroutines finish at once, so a sale that prints never waits for a device.
class NoPrinter : public ReceiptPrinter {
public:
    QCoro::Task<void> printSale(Sale, ReceiptPrintOptions) override { co_return; }
    QCoro::Task<void> warmUp() override { co_return; }
};

// CPU time of the calling thread (the event loop), in ms.
double loopCpuMs() {
    // This clock counts only the time the calling thread spends on a processor, so sleeping in the
    // event loop adds nothing. Seconds and nanoseconds are joined into ms: 2 s and 5,000,000 ns
    // give 2000 + 5 = 2005.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void answer(const platform::Json& j) {
    // The newline ends the answer for ShopTill::next(), which cuts the stream at '\n'. The flush
    // matters because stdout to a pipe is block buffered: without it the answer could stay in this
    // process while the parent waits for it.
    const std::string line = platform::jsonDumpUtf8(j) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// The till program: one engine on its data folder, on real time.
class TillProgram {
public:
    // Builds the engine in dependency order: the preference backing first, then the context with
    // its overrides, then the stores and the session that later code looks up in it. Nothing here
    // touches the cloud; that waits for startUp(), which can be awaited and can report a failure
    // as an answer.
    TillProgram(QString dir, QString shop) : dir_(std::move(dir)), shop_(std::move(shop)) {
        backing_ =
            platform::openPreferenceBacking(QDir(dir_).filePath(QStringLiteral("prefs.sqlite")));
        auto printer = std::make_shared<NoPrinter>();
        ctx_ = std::make_unique<platform::EngineContext>(
            time_,
            std::vector<platform::Override>{
                staffPermissionsProvider.overrideWith(
                    [](platform::Ref& ref) { return ref.watch(tillRightsProvider); }),
                promotionsProvider.overrideWith(
                    [](platform::Ref& ref) { return ref.watch(tillPromotionsProvider); }),
                receiptPrinterProvider.overrideWith(
                    [printer](platform::Ref&) { return std::shared_ptr<ReceiptPrinter>(printer); }),
                tillCartProvider.overrideWith([](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                    // The real TillController is used, so commands go through the same cart and
                    // payment code as the till page. Only its surroundings are cut down: an empty
                    // CouponDesk and a sound callback that does nothing.
                    return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                            [](PosSoundEvent) {});
                }),
            });
        // Both stores sit on the one backing opened from prefs.sqlite in the data folder. A later
        // run on the same folder therefore opens the same file, which is what lets a restarted
        // till carry on.
        ctx_->set(std::make_shared<platform::PreferenceStore>(backing_));
        ctx_->set(std::make_shared<platform::AsyncKeyValueStore>(backing_));
        // No keychain here: the login goes to the data folder's 0600 file.
        auto secrets = std::make_shared<platform::MemoryCredentialStore>();
        secrets->setUnavailable(true);
        ctx_->set<platform::SecureCredentialStore>(secrets);
        registerHeldBills(*ctx_);
        StoreSession session;
        session.storeId = shop_;
        session.storeName = QStringLiteral("ร้าน ") + shop_;
        // The same staff id and name are written out again in shift-open and shift-close, so a
        // change here has to be made there too.
        session.staffId = QStringLiteral("st_1");
        session.staffName = QStringLiteral("สมใจ");
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
        ShopSettings settings;
        settings.storeId = shop_;
        settings.shopName = QStringLiteral("ร้านทดสอบ");
        settings.pointsPerBaht = 1;
        cells().set(shopSettingsProvider, settings);
        stallTimer_.setInterval(kStallTickMs);
        stallTimer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&stallTimer_, &QTimer::timeout, [this] {
            const qint64 now = stallClock_.elapsed();
            const double cpu = loopCpuMs();
            // The first tick has nothing to compare with and only sets the baseline. After that
            // the stall is the gap beyond the expected interval: ticks at 100 ms and 131 ms give
            // 131 - 100 - 4 = 27 ms during which the loop could not serve the timer.
            if (lastTick_ >= 0) {
                longestStallMs_ = std::max(longestStallMs_, now - lastTick_ - kStallTickMs);
                // The loop's own work in one gap, apart from the machine's
                // other load that also lengthens gaps.
                busiestGapMs_ = std::max(busiestGapMs_, cpu - lastCpu_);
            }
            lastTick_ = now;
            lastCpu_ = cpu;
        });
        stallClock_.start();
        stallTimer_.start();
        // The poll sets the grain of the measured upload latency: an upload is noticed at the next
        // tick, so a figure can be about 20 ms too high even on an idle loop.
        QObject::connect(&uploadPoll_, &QTimer::timeout, [this] { pollUploads(); });
        // Coarse enough to cost the till little beside its own work.
        uploadPoll_.start(20);
    }
    // The order matters. The listeners go first because their callbacks count into heard_ on this
    // object, then the registration made with page_, then the page itself. The backing is settled
    // while the engine still exists, and the engine goes last.
    ~TillProgram() {
        for (auto& l : listeners_) l.remove();
        cloudReturn_.remove();
        page_.reset();
        backing_->settle();
        ctx_.reset();
    }

    platform::ProviderContainer& cells() { return ctx_->providers(); }
    MemorySaleQueue& queue() { return cells().read(saleQueueProvider); }
    CatalogIndex& catalog() { return cells().read(catalogIndexProvider); }
    platform::Timers& timers() { return ctx_->timers(); }

    // Brings the till to the state in which run() may be called: cloud client, stored sales and
    // members, catalog bound to the shop, product patches, then the wake work. An exception from
    // any step leaves through serve(), which answers ready=false and ends the process.
    QCoro::Task<platform::Json> startUp(QString code, QString server, QString name) {
        platform::Json out = platform::Json::object();
        // When the data folder already holds a server address, the code, server and name arguments
        // go unused. That is why a restart can pass the same environment as the first start. The
        // answer carries "cloud" on this path and "joined" on the other.
        const std::optional<QString> kept = platform::PgShopServerAddress::load(dir_);
        if (kept) {
            out["cloud"] = co_await initializeCloud(*ctx_, CloudOptions::parse(*kept));
        } else {
            const QString shop = co_await joinShopServer(*ctx_, server, code, name);
            out["joined"] = shop.toStdString();
        }
        CloudClient* client = cloudClient(*ctx_);
        // An empty login in the answer means there is no cloud client or it has no auth part; it
        // is not treated as an error here.
        out["login"] = client && client->auth ? client->auth->currentUid().toStdString() : "";
        // The queue has to be filled from storage before unsynced() is asked below, since that
        // count walks the receipts in memory.
        co_await queue().hydrate(shop_);
        co_await cells().read(memberStoreProvider).hydrate();
        // Sales a killed run left stored and not yet uploaded.
        out["unsyncedAtStart"] = unsynced();
        catalog().bindStore(shop_);
        co_await syncPatches();
        // A bare widget that is never shown. It serves as the page that the wake hooks and the
        // cloud return registration are given, and it has to outlive the latter, as the
        // destructor's order ensures.
        page_ = std::make_unique<QWidget>();
        runTillWake(defaultTillWakeHooks(*ctx_, page_.get()));
        cloudReturn_ = flushOnCloudReturn(*ctx_, page_.get());
        out["ready"] = true;
        co_return out;
    }

    // Until the sale rows are written and no cloud write or call is on its
    // way, or limitMs: a quit that waited a fixed time cost every restart it.
    QCoro::Task<void> settle(qint64 limitMs) {
        QElapsedTimer t;
        t.start();
        // A failed write is logged to stderr and the wait below still runs, so uploads already
        // under way keep their chance. The clock is already running: if this takes 120 ms of a 300
        // ms limit, the loop below has 180 ms left. The limit bounds only that loop, not this
        // write.
        try {
            co_await queue().flushPersist();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sale rows not written at quit: %s\n",
                         platform::errorText(e).toUtf8().constData());
        }
        CloudClient* client = cloudClient(*ctx_);
        // Both casts may give null when another kind of database or server is in use. busy() is
        // then false and the wait ends at once.
        auto* local =
            client ? dynamic_cast<platform::LocalCloudDatabase*>(client->database.get()) : nullptr;
        auto* server = local ? dynamic_cast<platform::PgCloudServer*>(&local->server()) : nullptr;
        auto busy = [&] {
            // Two counts are needed because work can sit in either place: writes still queued on
            // this side, and calls already sent whose answer is not back. The wait goes on while
            // either is above zero.
            return (local && local->pendingWriteCount() > 0) ||
                   (server && server->callsInFlight() > 0);
        };
        while (t.elapsed() < limitMs && busy()) co_await platform::delay(timers(), 5);
    }

    // The pull comes first so that the apply works with what the cloud holds now. startUp() runs
    // this after bindStore(), and the "sync" command repeats it later to pick up other tills'
    // changes.
    QCoro::Task<void> syncPatches() {
        co_await ShopProductPatchStore::pullFromCloud(*ctx_, shop_);
        CentralSyncCaller caller(*ctx_, [] { return true; });
        co_await applyShopProductPatches(caller, shop_, {});
    }

    // One command; answers its JSON line.
    QCoro::Task<platform::Json> run(QStringList args) {
        platform::Json out = platform::Json::object();
        const QString cmd = args.value(0);
        out["cmd"] = cmd.toStdString();
        if (cmd == QLatin1String("share")) {
            // share <product> <stock> <price>: a product whose stock the
            // shop's tills share, as the cloud holds it.
            const QString id = args.value(1);
            platform::Json root = platform::Json::object();
            root["storeId"] = shop_.toStdString();
            root["stockManagedSince"][id.toStdString()] = "2026-12-01T00:00:00.000Z";
            Product p;
            p.id = id;
            p.name = QStringLiteral("น้ำดื่ม");
            p.storeId = shop_;
            p.price = args.value(3).toDouble();
            p.trackStock = true;
            p.stock = args.value(2).toDouble();
            // The patch is the product's whole JSON with the shared-stock fields added. The start
            // time is the same string as in the sales root above, so both documents agree on when
            // sharing began.
            platform::Json patch = p.toJson();
            patch["stockManaged"] = true;
            patch["stockManagedSince"] = "2026-12-01T00:00:00.000Z";
            platform::Json doc = platform::Json::object();
            doc["storeId"] = shop_.toStdString();
            doc["schema"] = "product_patches_v1";
            // This layout, patches, then product id, then stock, is the path that
            // ShopServerView::sharedStock() reads on the server. The two have to change together.
            doc["patches"][id.toStdString()] = patch;
            // Holds the database by its own smart pointer, so it stays alive across both awaited
            // writes.
            auto db = cloudClient(*ctx_)->database;
            co_await db->write(platform::CloudWrite{platform::CloudWrite::Kind::Set,
                                                    QStringLiteral("shopSales/") + shop_,
                                                    platform::CloudMap::fromJson(root)});
            co_await db->write(platform::CloudWrite{platform::CloudWrite::Kind::Set,
                                                    QStringLiteral("shopProductPatches/") + shop_,
                                                    platform::CloudMap::fromJson(doc)});
        } else if (cmd == QLatin1String("sync")) {
            co_await syncPatches();
        } else if (cmd == QLatin1String("sell")) {
            // sell <product> <qty> [count] [gapMs]
            const QString id = args.value(1);
            // A missing, zero or unreadable number becomes 1. For example "sell p1 2 3 50" makes
            // three sales of two units each and pauses 50 ms after each one, the last included.
            const int qty = std::max(1, args.value(2).toInt());
            const int count = std::max(1, args.value(3, QStringLiteral("1")).toInt());
            const int gap = args.value(4, QStringLiteral("0")).toInt();
            platform::Json ids = platform::Json::array();
            for (int i = 0; i < count; ++i) {
                // Looked up anew in each round, so every sale starts from the product as the
                // catalog holds it then, including what the sale before it changed.
                const std::optional<Product> p = catalog().byId(id);
                if (!p) throw platform::StateError(QStringLiteral("no product ") + id);
                TillController& till = tillController(cells());
                for (int k = 0; k < qty; ++k) till.addProduct(*p);
                // Runs before the total is read, so the cash amount comes from the cart in its
                // prepared state. Paying exactly displayTotal() leaves nothing owing and no change
                // to give.
                till.prepareForPayment();
                PaymentSplit cash;
                cash.method = PaymentMethod::cash;
                cash.amount = till.cart().displayTotal();
                const Sale s = co_await till.completeSale({cash}, false, 0);
                // Stamped once completeSale() has returned, so the latency that pollUploads()
                // works out covers the upload and not the sale itself.
                soldAt_[s.id] = stallClock_.elapsed();
                ids.push_back(s.id.toStdString());
                if (gap > 0) co_await platform::delay(ctx_->timers(), gap);
            }
            out["sales"] = ids;
        } else if (cmd == QLatin1String("add-member")) {
            // add-member <id> <phone> <name>
            Member m;
            // Commands are split at spaces, so the name taken here is a single word; edit-product
            // shows how a name of several words is put together.
            m.id = args.value(1);
            m.storeId = shop_;
            m.phone = args.value(2);
            m.name = args.value(3);
            m.createdAt = time_.nowUtc();
            m.updatedAt = m.createdAt;
            co_await cells().read(memberStoreProvider).upsertMember(m);
        } else if (cmd == QLatin1String("members")) {
            // members [pull]: the shop's members as this till holds them,
            // after the store's cloud pull when asked.
            MemberStore& store = cells().read(memberStoreProvider);
            if (args.value(1) == QLatin1String("pull")) co_await store.pullFromCloud(shop_);
            platform::Json list = platform::Json::array();
            for (const Member& m : store.forStore(shop_))
                list.push_back({{"id", m.id.toStdString()}, {"points", m.points}});
            out["members"] = list;
        } else if (cmd == QLatin1String("members-shown")) {
            // members-shown: the shop's members as the members page shows
            // them, with no pull of this till's own.
            platform::Json list = platform::Json::array();
            for (const Member& m : cells().read(membersProvider))
                list.push_back({{"id", m.id.toStdString()}, {"points", m.points}});
            out["members"] = list;
        } else if (cmd == QLatin1String("sell-member")) {
            // sell-member <product> <member id>: one unit, to the member.
            const std::optional<Product> p = catalog().byId(args.value(1));
            if (!p) throw platform::StateError(QStringLiteral("no product"));
            // A copy, taken before the cart is touched. The points handed to the till below are
            // thus the balance this till held before the sale.
            std::optional<Member> member;
            for (const Member& m : cells().read(memberStoreProvider).forStore(shop_))
                if (m.id == args.value(2)) member = m;
            if (!member) throw platform::StateError(QStringLiteral("no member"));
            TillController& till = tillController(cells());
            till.addProduct(*p);
            TillController::MemberFields fields;
            fields.id = member->id;
            fields.phone = member->phone;
            fields.name = member->name;
            fields.points = member->points;
            // Set before prepareForPayment(), so the cart already belongs to the member when its
            // total is made ready.
            till.setMember(fields);
            till.prepareForPayment();
            PaymentSplit cash;
            cash.method = PaymentMethod::cash;
            cash.amount = till.cart().displayTotal();
            const Sale s = co_await till.completeSale({cash}, false, 0);
            soldAt_[s.id] = stallClock_.elapsed();
            out["sales"] = platform::Json::array({s.id.toStdString()});
        } else if (cmd == QLatin1String("void")) {
            // void <sale id>: as the bill page does, then its upload.
            const std::optional<Sale> bill = queue().get(args.value(1), shop_);
            if (!bill) throw platform::StateError(QStringLiteral("no bill"));
            // Filled in by the callback below, which captures it by reference. That holds because
            // this coroutine's frame stays alive while it waits for changeBillStock(). The queue
            // pointer, id and shop are captured by value.
            std::optional<Sale> voided;
            const QString id = bill->id;
            MemorySaleQueue* q = &queue();
            const QString shop = shop_;
            // The void runs inside changeBillStock() as its callback, and the callback's result
            // tells it whether the bill was really voided. What comes back are the ids of the
            // products whose stock changed.
            const ChangedProductIds moved = co_await changeBillStock(
                *ctx_, *bill, [&voided, q, id, shop]() -> QCoro::Task<bool> {
                    voided = co_await q->voidSale(QStringLiteral("คีย์ผิด / สินค้าผิด"), id, shop);
                    co_return voided.has_value();
                });
            // Brings the catalog in line for just the moved products, ahead of the upload, so the
            // shelf figure on this till does not wait for the network.
            patchCatalogStock(cells(), moved.toList());
            // When voidSale() gave no sale there is nothing to push, and the answer is
            // uploaded=false.
            out["uploaded"] = voided ? co_await SaleCloudSync::push(*ctx_, *voided) : false;
        } else if (cmd == QLatin1String("credit-note")) {
            // credit-note <sale id>: one unit of its first line returned and
            // restocked, as the return page builds it.
            const std::optional<Sale> source = queue().get(args.value(1), shop_);
            // The check for empty lines is what makes first() below valid.
            if (!source || source->lines.isEmpty())
                throw platform::StateError(QStringLiteral("no bill"));
            const CartLine first = source->lines.toList().first();
            // The quote and the request must name the same quantities, here 1.0 of the first line,
            // because the quote's refund and VAT cents go into the request as the expected
            // amounts.
            const ReturnQuote quote = quoteSaleReturn(*source, {{first.lineId, 1.0}});
            ReturnRequest r;
            r.id = QStringLiteral("refund_") + platform::uuidV4();
            r.storeId = shop_;
            r.saleId = source->id;
            r.actor = QStringLiteral("owner");
            r.reason = QStringLiteral("ชำรุด");
            r.quantities = {{first.lineId, 1.0}};
            r.restockLineIds = {first.lineId};
            Product snapshot = *catalog().byId(first.productId);
            // The ledger's figure replaces the stock in the catalog's copy, so the request carries
            // the count the ledger holds for the product.
            snapshot.stock = cells().read(stockLedgerProvider).of(first.productId);
            r.stockProducts = {{first.productId, snapshot}};
            r.expectedCents = quote.refundCents;
            r.expectedVatCents = quote.vatCents;
            r.issuerName = QStringLiteral("ร้านทดสอบ");
            SaleReturnStore store(*ctx_, std::make_shared<CloudReturnDatabase>(*ctx_));
            const ReturnCommit done = co_await store.commit(r, allStaffPermissions());
            out["creditNote"] = done.creditNote.id.toStdString();
        } else if (cmd == QLatin1String("history")) {
            // The shop's newest receipts as the history pulls them.
            platform::Json list = platform::Json::array();
            // A voided bill and a credit note are told apart by separate flags: the first by its
            // status, the second by carrying returnInfo.
            for (const Sale& s : co_await SaleCloudSync::pull(*ctx_, shop_))
                list.push_back({{"id", s.id.toStdString()},
                                {"voided", s.status == SaleStatus::voided},
                                {"credit", s.returnInfo != nullptr}});
            out["history"] = list;
        } else if (cmd == QLatin1String("add-staff")) {
            // add-staff <code> <name> <pin>: a cashier, as the staff page
            // saves one.
            StaffStore& staff = cells().read(staffStoreProvider);
            // Loads the stored roster before create(), so the new cashier is added to the existing
            // staff and the push that follows works on the full list.
            co_await staff.hydrate();
            StaffStore::NewStaff fields;
            fields.code = args.value(1);
            fields.name = args.value(2);
            fields.pin = args.value(3);
            fields.storeId = shop_;
            const ShopStaff made = co_await staff.create(fields);
            co_await staff.pushStoreToCloud(shop_, {}, true);
            out["staffId"] = made.id.toStdString();
        } else if (cmd == QLatin1String("staff-sign-in")) {
            // staff-sign-in <staff id> <pin>: the PIN sign-in after the
            // roster's reload, as the sign-in page does.
            StaffStore& staff = cells().read(staffStoreProvider);
            co_await staff.hydrate();
            co_await staff.reloadForLogin(shop_);
            // verifyPin() takes the PIN first and the staff id second, the reverse of the
            // command's words. No match is a normal answer, signedIn=false, and not an error.
            const std::optional<ShopStaff> who =
                co_await staff.verifyPin(args.value(2), args.value(1), shop_);
            out["signedIn"] = who.has_value();
        } else if (cmd == QLatin1String("count-line")) {
            // count-line <product> <qty>: typed on the stock count page.
            StockCountDraftLine line;
            line.productId = args.value(1);
            // Read as a double, so a part quantity such as 2.5 is kept.
            line.qty = args.value(2).toDouble();
            line.by = QStringLiteral("สมใจ");
            line.at = time_.nowUtc();
            co_await ShopStockCountDraftStore::upsertLine(*ctx_, shop_, line);
        } else if (cmd == QLatin1String("draft")) {
            // The draft after the page's refresh pull.
            co_await ShopStockCountDraftStore::pullFromCloud(*ctx_, shop_);
            platform::Json lines = platform::Json::object();
            // A line without a quantity is answered as -1, which keeps it apart from a line
            // counted as 0.
            for (const StockCountDraftLine& l : ShopStockCountDraftStore::load(*ctx_, shop_))
                lines[l.productId.toStdString()] = l.qty.value_or(-1);
            out["draft"] = lines;
        } else if (cmd == QLatin1String("edit-product")) {
            // edit-product <id> <price> <name>: saved as the product page
            // saves it, then its push.
            std::optional<Product> p = catalog().byId(args.value(1));
            if (!p) throw platform::StateError(QStringLiteral("no product"));
            p->price = args.value(2).toDouble();
            // Joins all words from the fourth on, so a name may hold spaces: "edit-product p1 12.5
            // Cold water" gives the name "Cold water". Runs of spaces shrink to one, because
            // serve() drops empty parts when it splits the line.
            p->name = args.mid(3).join(QLatin1Char(' '));
            // Saved on this till first and pushed afterwards, so the edit is already stored here
            // when the cloud call is made and does not hang on its outcome.
            co_await ShopProductPatchStore::upsertLocal(*ctx_, shop_, *p);
            co_await ShopProductPatchStore::pushToCloud(*ctx_, shop_, true);
        } else if (cmd == QLatin1String("product")) {
            // product <id>: as this till's catalog holds it.
            const std::optional<Product> p = catalog().byId(args.value(1));
            if (!p) throw platform::StateError(QStringLiteral("no product"));
            out["name"] = p->name.toStdString();
            out["price"] = p->price;
        } else if (cmd == QLatin1String("shift-open")) {
            // shift-open <opening cash>
            const CashShift open =
                co_await cells()
                    .read(shiftStoreProvider)
                    .openShift(time_.now(), QStringLiteral("st_1"), QStringLiteral("สมใจ"), shop_,
                               args.value(1).toDouble());
            out["shift"] = open.id.toStdString();
        } else if (cmd == QLatin1String("shift-close")) {
            // shift-close <shift id> <counted cash>
            co_await cells()
                .read(shiftStoreProvider)
                .closeShift(QStringLiteral("ปิดกะ"), args.value(1), QStringLiteral("st_1"),
                            QStringLiteral("สมใจ"), ShiftSalesSummary{}, args.value(2).toDouble());
        } else if (cmd == QLatin1String("shifts")) {
            // The closed shifts the sales overview shows, after the boot
            // page's background pull.
            co_await ShopBackgroundPulls(*ctx_).pullFromCloud(BackgroundShopPull::shifts, shop_);
            platform::Json list = platform::Json::array();
            // A shift without a counted amount shows -1, so it cannot be mistaken for a till
            // counted at 0.
            for (const CashShift& c : cells().read(shiftStoreProvider).history())
                list.push_back({{"id", c.id.toStdString()},
                                {"store", c.storeId.toStdString()},
                                {"counted", c.closingCashCounted.value_or(-1)}});
            out["shifts"] = list;
        } else if (cmd == QLatin1String("probe")) {
            // probe <other shop> <its receipt id> <its login>: everything this
            // till may call, aimed at another shop. Each answer is "refused",
            // "empty" or what came back.
            out["probe"] = co_await probe(args.value(1), args.value(2), args.value(3));
        } else if (cmd == QLatin1String("wait-uploaded")) {
            // Until every stored sale is marked uploaded (or the limit).
            const int limit = args.value(1, QStringLiteral("60000")).toInt();
            QElapsedTimer t;
            t.start();
            // Each delay hands control back to the event loop, which is where the uploads make
            // progress. A plain sleep would hold up the very thing being waited for.
            while (t.elapsed() < limit && unsynced() > 0)
                co_await platform::delay(ctx_->timers(), 20);
            out["unsynced"] = unsynced();
        } else if (cmd == QLatin1String("dump-state")) {
            out["receipts"] = platform::Json::array();
            for (const Sale& s : queue().receipts())
                out["receipts"].push_back({{"id", s.id.toStdString()},
                                           {"synced", s.cloudSynced},
                                           {"stock", s.stockApplied},
                                           {"voided", s.status == SaleStatus::voided}});
            out["unsynced"] = unsynced();
            out["tillNumber"] = co_await TillStationStore::load(*ctx_);
            // The catalog's stock is left out when the product is unknown here, while the ledger's
            // figure below is answered in any case. Comparing the two shows whether shelf and
            // ledger agree.
            if (const std::optional<Product> p = catalog().byId(args.value(1)))
                out["shelfStock"] = p->stock;
            out["ledger"] = cells().read(stockLedgerProvider).of(args.value(1));
            // Highest values since the start or the last reset-stall, not averages. A long stall
            // with a small busiest gap means the process was kept waiting rather than working.
            out["longestStallMs"] = longestStallMs_;
            out["busiestGapMs"] = busiestGapMs_;
            out["heard"] = heard_;
            platform::Json lat = platform::Json::array();
            for (qint64 ms : latencies_) lat.push_back(ms);
            out["uploadLatencyMs"] = lat;
            CloudClient* client = cloudClient(*ctx_);
            auto* local = client
                              ? dynamic_cast<platform::LocalCloudDatabase*>(client->database.get())
                              : nullptr;
            // -1 says that the client's database is not a LocalCloudDatabase, as opposed to 0 for
            // an empty write queue.
            out["pendingWrites"] = local ? local->pendingWriteCount() : -1;
        } else if (cmd == QLatin1String("listen")) {
            // The listeners a till keeps while it sells: the shared stock
            // and the shop's sales root.
            auto db = cloudClient(*ctx_)->database;
            // All the listeners count into the same heard_, so dump-state gives their sum. Running
            // the command again adds another set beside the first; the handles are kept until the
            // destructor removes them.
            for (const QString& path : {QStringLiteral("shopProductPatches/") + shop_,
                                        QStringLiteral("shopSales/") + shop_})
                listeners_.push_back(db->listenDocument(
                    path, [this](const platform::CloudDocumentSnapshot&) { ++heard_; },
                    [](const platform::CloudError&) {}));
            platform::CloudQueryShape q;
            // Follows just the 20 newest receipts by createdAt, so the listener's result stays
            // small however long the shop has been selling.
            q.collectionPath = QStringLiteral("shopSales/%1/receipts").arg(shop_);
            q.limit = 20;
            q.orders.push_back(platform::CloudOrder{QStringLiteral("createdAt"),
                                                    platform::CloudDirection::Descending});
            listeners_.push_back(db->listenQuery(
                q, [this](const platform::CloudQuerySnapshot&) { ++heard_; },
                [](const platform::CloudError&) {}));
        } else if (cmd == QLatin1String("reset-stall")) {
            // Clears the results but neither the last tick nor soldAt_. A sale still waiting for
            // its upload is therefore measured after the reset, and the gap in which this command
            // runs counts toward the new figures.
            longestStallMs_ = 0;
            busiestGapMs_ = 0;
            latencies_.clear();
        } else {
            out["error"] = "unknown command";
        }
        co_return out;
    }

private:
    // Subtracted from each measured gap, so it must match the timer's interval, which is set from
    // it.
    static constexpr qint64 kStallTickMs = 4;

    // Turns every failure into text starting with "refused:". What follows the colon separates the
    // cases: the code's name for a cloud error, the type's name for anything else.
    static std::string refusal(const std::exception& e) {
        if (const auto* c = dynamic_cast<const platform::CloudError*>(&e))
            return std::string("refused:") + platform::cloudErrorCodeName(c->errorCode());
        return "refused:" + platform::errorTypeName(e).toStdString();
    }

    // Each attempt has its own try block, so one refusal does not stop the rest, and each result
    // is stored under its verb and path. Text starting with "LEAK:" marks data or access that
    // crossed from the other shop. The reads run before the writes, so they see the documents as
    // they were.
    QCoro::Task<platform::Json> probe(QString other, QString receiptId, QString otherLogin) {
        platform::Json out = platform::Json::object();
        auto db = cloudClient(*ctx_)->database;
        const QStringList paths{QStringLiteral("shopSales/%1/receipts/%2").arg(other, receiptId),
                                QStringLiteral("shopSales/") + other,
                                QStringLiteral("shopProductPatches/") + other,
                                QStringLiteral("shopMembers/") + other,
                                QStringLiteral("shopStaff/") + other,
                                QStringLiteral("deviceHealth/%1_till").arg(other)};
        for (const QString& path : paths) {
            std::string got;
            try {
                // Asks the server itself and not a copy on this till, so that the answer reflects
                // the server's rules.
                const platform::CloudDocumentSnapshot d =
                    co_await db->getDocument(path, platform::CloudGetSource::Server);
                got = d.exists ? "LEAK:" + platform::jsonDumpUtf8(d.data.toJson()) : "empty";
            } catch (const std::exception& e) {
                got = refusal(e);
            }
            out["get " + path.toStdString()] = got;
        }
        for (const QString& collection :
             {QStringLiteral("shopSales/%1/receipts").arg(other), QStringLiteral("shopSales")}) {
            std::string got;
            try {
                platform::CloudQueryShape q;
                q.collectionPath = collection;
                const platform::CloudQuerySnapshot r =
                    co_await db->getQuery(q, platform::CloudGetSource::Server);
                got = "empty";
                // The query on shopSales may rightly return this shop's own document, so only
                // paths that contain the other shop's id count. With own shop "a1" and other "b2",
                // the document "shopSales/a1" leaves the answer at "empty".
                for (const auto& d : r.docs)
                    if (d.path.contains(other)) got = "LEAK:" + d.path.toStdString();
            } catch (const std::exception& e) {
                got = refusal(e);
            }
            out["query " + collection.toStdString()] = got;
        }
        for (const QString& path : {QStringLiteral("shopSales/%1/receipts/probe").arg(other),
                                    QStringLiteral("shopProductPatches/") + other}) {
            std::string got;
            try {
                co_await db->write(platform::CloudWrite{platform::CloudWrite::Kind::Set, path,
                                                        platform::CloudMap::fromJson({{"x", 1}})});
                got = "LEAK:written";
            } catch (const std::exception& e) {
                got = refusal(e);
            }
            out["write " + path.toStdString()] = got;
        }
        {
            // A listener on the other shop's receipt hears nothing of it.
            auto heard = std::make_shared<std::string>("empty");
            // The callbacks share ownership of the text, so one that arrives after this coroutine
            // has finished still writes to valid memory.
            platform::CloudListenerRegistration reg = db->listenDocument(
                paths[0],
                [heard](const platform::CloudDocumentSnapshot& d) {
                    if (d.exists) *heard = "LEAK:" + platform::jsonDumpUtf8(d.data.toJson());
                },
                [heard](const platform::CloudError& e) {
                    *heard = std::string("refused:") + platform::cloudErrorCodeName(e.errorCode());
                });
            // Silence is the expected outcome, and it can be told only by waiting. This makes the
            // whole probe take at least 1.5 s, which the parent's timeout has to allow for.
            co_await platform::delay(ctx_->timers(), 1500);
            reg.remove();
            out["listen " + paths[0].toStdString()] = *heard;
        }
        // Goes through the same pull as the history command, so the app's own path is tried as
        // well as the raw reads above.
        try {
            const QList<Sale> pulled = co_await SaleCloudSync::pull(*ctx_, other);
            out["history pull"] =
                pulled.isEmpty() ? std::string("empty") : "LEAK:" + std::to_string(pulled.size());
        } catch (const std::exception& e) {
            out["history pull"] = refusal(e);
        }
        auto* local = dynamic_cast<platform::LocalCloudDatabase*>(db.get());
        auto* server = local ? dynamic_cast<platform::PgCloudServer*>(&local->server()) : nullptr;
        // These calls exist only on the PostgreSQL server class. With another kind of server the
        // whoami, list tills and revoke keys are missing from the answer.
        if (server) {
            try {
                const platform::PgTillIdentity me = co_await server->whoAmI();
                out["whoami"] =
                    me.shop == other ? "LEAK:" + me.shop.toStdString() : std::string("own shop");
            } catch (const std::exception& e) {
                out["whoami"] = refusal(e);
            }
            try {
                // A list holding this shop's own tills is fine; only the other shop's login in it
                // changes the answer.
                std::string got = "empty";
                for (const platform::PgTillEntry& t : co_await server->listTills())
                    if (t.login == otherLogin) got = "LEAK:" + t.login.toStdString();
                out["list tills"] = got;
            } catch (const std::exception& e) {
                out["list tills"] = refusal(e);
            }
            try {
                // Comes last, after all the other answers are gathered, because it is the one call
                // here meant to take away a login. "no error" says only that the call returned
                // without throwing.
                co_await server->revokeTill(otherLogin);
                out["revoke"] = "no error";
            } catch (const std::exception& e) {
                out["revoke"] = refusal(e);
            }
        }
        co_return out;
    }

    // The cast is needed because queue() goes through the non-const provider container; the loop
    // itself changes nothing.
    int unsynced() const {
        int n = 0;
        for (const Sale& s : const_cast<TillProgram*>(this)->queue().receipts())
            if (!s.cloudSynced) ++n;
        return n;
    }
    void pollUploads() {
        // A look at every sale waiting costs a copy of each: only after the
        // queue changed.
        if (soldAt_.empty() || queue().changeCount() == polledAt_) return;
        // Noted only when there are sales to look at. The early return above leaves it alone while
        // soldAt_ is empty, so changes made in that time still lead to a look once a sale is
        // waiting.
        polledAt_ = queue().changeCount();
        for (auto it = soldAt_.begin(); it != soldAt_.end();) {
            const std::optional<Sale> s = queue().get(it->first, shop_);
            if (s && s->cloudSynced) {
                // Both times come from stallClock_: a sale stamped at 1200 ms and found uploaded
                // at 1345 ms adds 145. The entry is then erased, so each sale is measured once; a
                // sale not found in the queue simply stays waiting.
                latencies_.push_back(stallClock_.elapsed() - it->second);
                it = soldAt_.erase(it);
            } else {
                ++it;
            }
        }
    }

    QString dir_;
    QString shop_;
    // The clock and the backing are declared ahead of ctx_, which is built with them. Members are
    // destroyed in reverse order, so both are still there while the engine goes down, even if the
    // constructor throws halfway.
    platform::SystemTimeSource time_;
    std::shared_ptr<platform::PreferenceBacking> backing_;
    std::unique_ptr<platform::EngineContext> ctx_;
    std::unique_ptr<QWidget> page_;
    QTimer stallTimer_;
    QTimer uploadPoll_;
    QElapsedTimer stallClock_;
    // -1 means that no tick has come yet; see the baseline case in the timer callback.
    qint64 lastTick_ = -1;
    qint64 longestStallMs_ = 0;
    double lastCpu_ = 0;
    double busiestGapMs_ = 0;
    // Sale id to the stallClock_ time of its completion, holding only sales of this run that have
    // not yet been seen as uploaded. Sales left from an earlier run never enter it.
    std::map<QString, qint64> soldAt_;
    quint64 polledAt_ = 0;
    std::vector<qint64> latencies_;
    std::vector<platform::CloudListenerRegistration> listeners_;
    platform::ListenerRegistration cloudReturn_;
    int heard_ = 0;
};

// Lines from stdin, read on the event loop.
class StdinLines {
public:
    // The notifier fires only when the descriptor is readable, so the single read() per activation
    // does not block the event loop that also runs the till.
    StdinLines() : notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] {
            char buf[4096];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // 0 is the end of the input and a negative value an error; both close it. The notifier
            // has to be switched off, because a descriptor at its end stays readable and would
            // fire without pause.
            if (n <= 0) {
                closed_ = true;
                notifier_.setEnabled(false);
                return;
            }
            pending_.append(buf, int(n));
            qsizetype at;
            // One read may bring several lines or part of one. From "sell p1 1\nqu" the first line
            // is queued and "qu" stays in pending_ until its rest arrives. A last piece without a
            // newline is never handed out.
            while ((at = pending_.indexOf('\n')) >= 0) {
                // Decoded only once the line is whole, so a UTF-8 character split between two
                // reads comes out intact.
                lines_.push_back(QString::fromUtf8(pending_.left(at)).trimmed());
                pending_.remove(0, at + 1);
            }
        });
    }
    // nullopt means that nothing is waiting now, whereas an empty string is a blank line that was
    // sent. serve() treats the two differently.
    std::optional<QString> take() {
        if (lines_.empty()) return std::nullopt;
        QString l = lines_.front();
        lines_.pop_front();
        return l;
    }
    // True only once the queue is drained as well, so commands sent just before the parent closed
    // the pipe are still carried out.
    bool closed() const { return closed_ && lines_.empty(); }

private:
    QSocketNotifier notifier_;
    QByteArray pending_;
    std::deque<QString> lines_;
    bool closed_ = false;
};

// The child's main loop. It holds references to objects on runShopTill()'s stack, which is sound
// because that function stays in its event loop until done is set, and every way out of here sets
// it.
QCoro::Task<void> serve(TillProgram& till, StdinLines& in, platform::Timers& timers, bool& done) {
    try {
        answer(co_await till.startUp(qEnvironmentVariable(kCodeVar),
                                     qEnvironmentVariable(kServerVar),
                                     qEnvironmentVariable(kNameVar)));
    } catch (const std::exception& e) {
        answer({{"ready", false}, {"error", platform::errorText(e).toStdString()}});
        done = true;
        co_return;
    }
    while (!in.closed()) {
        const std::optional<QString> line = in.take();
        if (!line) {
            // Yields to the event loop, where stdin is read and uploads run. Without it this loop
            // would spin and no line would ever arrive.
            co_await platform::delay(timers, 2);
            continue;
        }
        if (line->isEmpty()) continue;
        if (*line == QLatin1String("quit")) break;
        try {
            // Awaited to the end before the next line is taken, so commands never overlap and
            // answers keep the order of the requests. Blank lines and "quit" get no answer, so the
            // parent must not wait for one.
            answer(co_await till.run(line->split(QLatin1Char(' '), Qt::SkipEmptyParts)));
        } catch (const std::exception& e) {
            answer({{"error", platform::errorText(e).toStdString()}});
        }
    }
    // Lets the last writes land before the engine goes.
    co_await till.settle(300);
    done = true;
}

}  // namespace

bool isShopTillProcess() { return qEnvironmentVariableIsSet(kTillVar); }

int runShopTill() {
    const QString dir = qEnvironmentVariable(kTillVar);
    // Both changes are made before the engine is built, so code reading the environment meets the
    // till's own folder, and no KORVANTA_CLOUD value inherited from the parent.
    qputenv("KORVANTA_DATA_DIR", dir.toUtf8());
    qunsetenv("KORVANTA_CLOUD");
    bool done = false;
    {
        // The inner block makes the destructors run before the process ends: _Exit() below runs
        // none, and TillProgram's is the one that settles the preference backing.
        TillProgram till(dir, qEnvironmentVariable(kShopVar));
        StdinLines in;
        platform::detach(serve(till, in, till.timers(), done), QStringLiteral("shop till"));
        // Drives the event loop by hand in rounds, so that done is looked at again after each one.
        // Timers, stdin and the coroutines all advance inside processEvents().
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
    }
    // Needed by hand because _Exit() does not flush stdio buffers. It also skips static
    // destructors and atexit handlers, so nothing of the host program runs its own shutdown in the
    // child.
    std::fflush(stdout);
    std::_Exit(0);
}

// ---- the parent's side ----------------------------------------------------------

PgCluster& shopServer() {
    PgCluster& cluster = sharedCluster();
    // Set only after every step below has worked, so the file is changed once per process and a
    // throw leaves the work to be tried again by the next call.
    static bool trusted = false;
    if (!trusted) {
        QFile hba(cluster.dataDir() + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::ReadWrite)) throw std::runtime_error("no pg_hba.conf");
        const QByteArray rest = hba.readAll();
        hba.seek(0);
        // The new rule goes in front because PostgreSQL uses the first line of pg_hba.conf that
        // matches a connection. The old content is written back after it, so the file only grows
        // and no remains of it are left at the end.
        hba.write("host all korvanta_pair 127.0.0.1/32 trust\n" + rest);
        hba.close();
        // The reload only signals the server, which rereads the file a little later; hence the
        // pause before anyone connects under the new rule.
        cluster.connect("postgres")->must("SELECT pg_reload_conf()");
        QThread::msleep(300);
        trusted = true;
    }
    return cluster;
}

namespace {

// pg_ctl as the server's user (nobody when root, as the cluster runs it).
void pgCtl(const QStringList& args) {
    // shopServer() connects only on its first pass in a process. That is why startShopServer() can
    // come through here while the server is down, as long as an earlier call found it running.
    PgCluster& cluster = shopServer();
    QString pgBin = qEnvironmentVariable("KORVANTA_PG_BIN");
    if (pgBin.isEmpty()) {
        const QDir root(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Sorted as numbers, since as text "16" would come before "9". The loop below keeps
        // overwriting pgBin, so the highest version that really has a pg_ctl wins.
        std::sort(versions.begin(), versions.end(),
                  [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        for (const QString& v : versions)
            if (QFile::exists(root.filePath(v + QStringLiteral("/bin/pg_ctl"))))
                pgBin = root.filePath(v + QStringLiteral("/bin"));
    }
    QProcess p;
    // Joins stderr to stdout so that the message thrown below holds pg_ctl's own words.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(cluster.socketDir());
    const QStringList all = QStringList{QStringLiteral("-D"), cluster.dataDir()} + args;
    // PostgreSQL refuses to run as root, so under root the command goes through runuser as nobody.
    if (geteuid() == 0)
        p.start(QStringLiteral("/usr/sbin/runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                            pgBin + QStringLiteral("/pg_ctl")} +
                    all);
    else
        p.start(pgBin + QStringLiteral("/pg_ctl"), all);
    if (!p.waitForFinished(120000)) p.kill();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("pg_ctl failed: " + p.readAll().toStdString());
}

}  // namespace

void stopShopServer() {
    // "fast" ends open sessions instead of waiting for the clients to leave, so running tills lose
    // their connections. -w returns only when the server is down.
    pgCtl({QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"),
           QStringLiteral("stop")});
}

void startShopServer() {
    // Starts on the cluster's old port, so the address that tills have kept goes on working. In
    // the options, arg() fills the lowest marker first: the socket folder goes to %1 and the port
    // to %2, although %2 stands earlier in the text.
    PgCluster& cluster = shopServer();
    // The options the cluster was first started with.
    const QString options =
        QStringLiteral(
            "-c listen_addresses='127.0.0.1' -c port=%2 -c unix_socket_directories='%1' "
            "-c password_encryption=scram-sha-256 "
            "-c fsync=off -c synchronous_commit=off -c full_page_writes=off")
            .arg(cluster.socketDir())
            .arg(cluster.port());
    // -w with -t 60 waits until the server accepts connections, for up to 60 s, which stays inside
    // the 120 s that pgCtl() allows.
    pgCtl({QStringLiteral("-l"), cluster.socketDir() + QStringLiteral("/server.log"),
           QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
           options, QStringLiteral("start")});
}

QString firstOwnerCode(const QString& shop) {
    auto admin = shopServer().connect("postgres");
    return QString::fromStdString(
        admin->must("SELECT code FROM korvanta.first_owner_code($1)", {shop.toStdString()}).at(0));
}

QString pairingUri() {
    // Names the role that the rule added by shopServer() lets in without a password. Asking
    // shopServer() for the port also makes sure that the rule is in place before a till uses the
    // address.
    return QStringLiteral("postgres://korvanta_pair@127.0.0.1:%1/postgres?sslmode=disable")
        .arg(shopServer().port());
}

ShopServerView::ShopServerView(QString s) : shop(std::move(s)) {}

QStringList ShopServerView::receiptIds() const {
    auto admin = shopServer().connect("postgres");
    // Matches the parent column exactly, so only documents directly under the shop's receipts
    // count. The fixed order lets callers compare lists.
    const auto r = admin->must("SELECT id FROM korvanta.documents WHERE parent = $1 ORDER BY id",
                               {"shopSales/" + shop.toStdString() + "/receipts"});
    QStringList ids;
    for (const auto& row : r.rows) ids.append(QString::fromStdString(*row[0]));
    return ids;
}

double ShopServerView::sharedStock(const QString& productId) const {
    auto admin = shopServer().connect("postgres");
    const auto r = admin->must(
        "SELECT (body->'patches'->$2->>'stock')::float8 FROM korvanta.documents WHERE path = $1",
        {"shopProductPatches/" + shop.toStdString(), productId.toStdString()});
    // -1 stands for a missing document as well as a product without a stock value, which the query
    // returns as NULL. 0 is a real stock of none.
    return r.rows.empty() || !r.rows[0][0] ? -1 : std::stod(*r.rows[0][0]);
}

std::string ShopServerView::body(const QString& path) const {
    auto admin = shopServer().connect("postgres");
    const auto r = admin->must("SELECT body::text FROM korvanta.documents WHERE path = $1",
                               {path.toStdString()});
    // An empty string means that there is no such document.
    return r.rows.empty() ? std::string() : *r.rows[0][0];
}

long long ShopServerView::changeRows() const {
    auto admin = shopServer().connect("postgres");
    return std::stoll(
        admin->must("SELECT count(*) FROM korvanta.changes WHERE shop = $1", {shop.toStdString()})
            .at(0));
}

int ShopServerView::terminateTillSessions() const {
    auto admin = shopServer().connect("postgres");
    // The filter calls pg_terminate_backend() for each session of the shop's logins and counts
    // those where it returned true. The server itself stays up, so unlike after stopShopServer() a
    // till can connect again at once.
    const auto r = admin->must(
        "SELECT count(*) FILTER (WHERE pg_terminate_backend(a.pid)) FROM pg_stat_activity a "
        "JOIN korvanta.tills t ON t.login = a.usename WHERE t.shop = $1",
        {shop.toStdString()});
    return std::stoi(r.at(0));
}

ShopTill::ShopTill(QString n, QString d, QString s, QString c)
    : name(std::move(n)), dataDir(std::move(d)), shop(std::move(s)), code(std::move(c)) {
    // An existing folder is left as it is, so a new ShopTill on an old folder continues that till
    // with its stored sales and login.
    QDir().mkpath(dataDir);
}

ShopTill::~ShopTill() {
    // Ends the child hard. A test that cares about the last writes has to call quit() itself.
    if (running()) kill();
}

// Takes the start-up answer off the stream, so that call() can then pair commands with answers. A
// failed start-up comes back as JSON with ready=false, not as an exception.
platform::Json ShopTill::start(int timeoutMs) {
    launch();
    return next(timeoutMs);
}

void ShopTill::launch() {
    // Unread output of an earlier run must not pass for an answer of the new one. err_ is kept on
    // purpose of log(), which then covers all runs of this till.
    out_.clear();
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kTillVar), dataDir);
    env.insert(QString::fromLatin1(kShopVar), shop);
    env.insert(QString::fromLatin1(kCodeVar), code);
    env.insert(QString::fromLatin1(kServerVar), pairingUri());
    env.insert(QString::fromLatin1(kNameVar), name);
    // The test programs run a registered child body by this name; the
    // benchmark checks isShopTillProcess() itself.
    env.insert(QStringLiteral("KORVANTA_TEST_CHILD"), QStringLiteral("shop-till"));
    process_->setProcessEnvironment(env);
    // Starts this same executable without arguments; the variables set above are all that tells
    // the child what to be.
    process_->start(QCoreApplication::applicationFilePath(), {});
    if (!process_->waitForStarted()) throw std::runtime_error("till did not start");
}

void ShopTill::send(const QString& line) {
    process_->write((line + QLatin1Char('\n')).toUtf8());
    // Pushes the bytes into the pipe at once, without the parent having to run an event loop.
    process_->waitForBytesWritten(1000);
}

platform::Json ShopTill::next(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Buffered lines are looked at before the time and the process state, so an answer already
        // read is returned even when the limit has passed.
        const qsizetype at = out_.indexOf('\n');
        if (at >= 0) {
            const QByteArray line = out_.left(at);
            out_.remove(0, at + 1);
            // Log lines of the program may share stdout; answers are objects.
            if (line.startsWith('{')) return platform::jsonParseUtf8(line);
            continue;
        }
        if (t.elapsed() > timeoutMs || process_->state() == QProcess::NotRunning) {
            // Gathers the rest of stderr first, so the last 2000 bytes quoted in the error include
            // what the child wrote just before it ended.
            err_ += process_->readAllStandardError();
            throw std::runtime_error(name.toStdString() +
                                     ": no answer; log tail: " + err_.right(2000).toStdString());
        }
        // Waits in short slices so that the time limit and the end of the child are noticed within
        // about 50 ms. Both channels are drained each time, stderr going to the log.
        process_->waitForReadyRead(50);
        out_ += process_->readAllStandardOutput();
        err_ += process_->readAllStandardError();
    }
}

// For commands that answer. "quit" does not, so it has to go through quit() instead.
platform::Json ShopTill::call(const QString& line, int timeoutMs) {
    send(line);
    return next(timeoutMs);
}

void ShopTill::kill() {
    // The child gets no chance to settle or run destructors, so the data folder is left as a crash
    // would leave it. The next start reports the sales still waiting as unsyncedAtStart.
    process_->kill();
    process_->waitForFinished(10000);
    err_ += process_->readAllStandardError();
}

void ShopTill::quit() {
    send(QStringLiteral("quit"));
    // The child waits briefly for its writes and then exits by itself; if it has not ended after
    // 30 s it is killed, so this returns with the process gone in the normal case.
    if (!process_->waitForFinished(30000)) kill();
    err_ += process_->readAllStandardError();
}

// process_ is null until the first launch(), which counts as not running.
bool ShopTill::running() const { return process_ && process_->state() != QProcess::NotRunning; }

QByteArray ShopTill::log() {
    if (process_) err_ += process_->readAllStandardError();
    return err_;
}

}  // namespace korvanta::testing
