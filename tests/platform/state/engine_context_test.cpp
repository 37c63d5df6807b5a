/*
 * Checks that an EngineContext owns its own cells, services, channel handlers and dispose hooks,
 * and that two contexts in one process do not see each other's. The helper types and
 * engineNameProvider append to the list behind gLog as they go away, so the teardown test can
 * compare the exact order.
 */
#include "platform/state/engine_context.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QWidget>

#include "platform/channels/method_channel.h"

using namespace korvanta::platform;

namespace {

// Null except during the teardown test, which sets it before the engine exists and clears it after
// the check.
QStringList* gLog = nullptr;

// A per-engine cache made with the engine (as a write chain or a memo is).
struct KnownIds {
    // Taking the engine lets get<KnownIds>() tie the object to its context. The name is copied
    // because the destructor logs it during teardown.
    explicit KnownIds(EngineContext& engine) : engineName(engine.name()) {}
    ~KnownIds() {
        if (gLog) gLog->append(QStringLiteral("~KnownIds ") + engineName);
    }
    QString engineName;
    QStringList ids;
};

// Has no constructor that takes an engine, so get() must also be able to default-construct a
// service.
struct Plain {
    ~Plain() {
        if (gLog) gLog->append(QStringLiteral("~Plain"));
    }
    int value = 0;
};

// Asks for itself while still under construction; get() must throw StateError here instead of
// recursing without end.
struct NeedsItself {
    explicit NeedsItself(EngineContext& engine) { engine.get<NeedsItself>(); }
};

class CloudClient {
public:
    virtual ~CloudClient() = default;
    virtual QString kind() const { return QStringLiteral("real"); }
};
class FakeCloudClient : public CloudClient {
public:
    QString kind() const override { return QStringLiteral("fake"); }
};

inline const StateProvider<int> tillNumberProvider{"tillNumber", [](Ref&) { return 1; }};
inline const Provider<QString> engineNameProvider{
    "engineName", [](Ref& ref) {
        ref.onDispose([] {
            if (gLog) gLog->append(QStringLiteral("cell disposed"));
        });
        return ref.engine().name();
    }};

}  // namespace

TEST(EngineContext, TwoEnginesInOneProcessShareNothing) {
    VirtualTimeSource time;
    EngineContext main(time, {}, QStringLiteral("main"));
    EngineContext display(time, {}, QStringLiteral("customer_display"));

    main.providers().set(tillNumberProvider, 7);
    EXPECT_EQ(main.providers().read(tillNumberProvider), 7);
    EXPECT_EQ(display.providers().read(tillNumberProvider), 1);
    EXPECT_EQ(main.providers().read(engineNameProvider), QStringLiteral("main"));
    EXPECT_EQ(display.providers().read(engineNameProvider), QStringLiteral("customer_display"));

    main.get<KnownIds>().ids << QStringLiteral("p1");
    // Same address both times: the first get() creates the object and later ones return it.
    EXPECT_EQ(&main.get<KnownIds>(), &main.get<KnownIds>());
    EXPECT_TRUE(display.get<KnownIds>().ids.isEmpty());
    EXPECT_EQ(display.get<KnownIds>().engineName, QStringLiteral("customer_display"));

    main.channels().setHandler(QStringLiteral("korvanta/customer_display"),
                               [](const MethodCall&) { return true; });
    EXPECT_TRUE(main.channels().hasHandler(QStringLiteral("korvanta/customer_display")));
    EXPECT_FALSE(display.channels().hasHandler(QStringLiteral("korvanta/customer_display")));
}

TEST(EngineContext, ServicesAreInstalledFoundAndReplaced) {
    VirtualTimeSource time;
    EngineContext engine(time);
    // find() only looks up, so it gives null until a get() or set() has put a service there.
    EXPECT_EQ(engine.find<CloudClient>(), nullptr);
    EXPECT_EQ(engine.get<CloudClient>().kind(), QStringLiteral("real"));
    // This reference is held across the replacement below to show that set() does not destroy the
    // previous service.
    CloudClient& old = engine.get<CloudClient>();
    engine.set<CloudClient>(std::make_shared<FakeCloudClient>());
    EXPECT_EQ(engine.get<CloudClient>().kind(), QStringLiteral("fake"));
    EXPECT_EQ(old.kind(), QStringLiteral("real"));  // still alive until the engine ends
    EXPECT_EQ(engine.get<Plain>().value, 0);
    EXPECT_THROW(engine.get<NeedsItself>(), StateError);
    EXPECT_EQ(&engine.clock(), static_cast<Clock*>(&time));
}

TEST(EngineContext, EndingDisposesCellsThenServicesAndHooksInReverseOrder) {
    QStringList log;
    gLog = &log;
    {
        VirtualTimeSource time;
        EngineContext engine(time, {}, QStringLiteral("e"));
        engine.get<Plain>();
        engine.onDispose([&] { log << QStringLiteral("hook"); });
        engine.get<KnownIds>();
        engine.providers().read(engineNameProvider);
    }
    // Creation ran Plain, hook, KnownIds. Services and hooks share one sequence that is undone
    // backwards, and the cells end before any of it, so a cell's dispose hook can still use
    // services.
    EXPECT_EQ(log, (QStringList{"cell disposed", "~KnownIds e", "hook", "~Plain"}));
    gLog = nullptr;
}

TEST(EngineContext, WidgetsFindTheirEngine) {
    VirtualTimeSource time;
    QWidget root;
    auto* child = new QWidget(&root);
    {
        EngineContext engine(time);
        // Only the root is attached; the child finds the engine through its parent.
        engine.attachTo(&root);
        EXPECT_EQ(EngineContext::of(child), &engine);
        EXPECT_EQ(EngineContext::of(nullptr), nullptr);
    }
    // The widgets outlive the engine here, so the lookup must give null and not a dangling
    // pointer.
    EXPECT_EQ(EngineContext::of(child), nullptr);
}

TEST(EngineContext, OverridesGoToTheEnginesContainer) {
    VirtualTimeSource time;
    EngineContext engine(time, {tillNumberProvider.overrideWithValue(3)});
    EXPECT_EQ(engine.providers().read(tillNumberProvider), 3);
    EXPECT_EQ(engine.providers().engine(), &engine);
}
