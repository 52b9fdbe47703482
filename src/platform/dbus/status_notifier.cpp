/*
 * Puts a tray icon on the session bus as two exported objects, the item and its menu, served by
 * one BusLoop connection. The start method builds both objects while the loop is still idle and
 * only then runs it. After that, show, set_tooltip and set_menu post their work to the loop, where
 * the D-Bus handlers read the same state, so that state has no lock. A change is stored first and
 * then announced by a signal, and the desktop calls back for the new content. Registration with
 * the watcher is a separate step, made by show and repeated when a watcher appears later.
 */
#include "platform/dbus/status_notifier.hpp"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/dbus/bus_loop.hpp"

namespace ks_platform::dbus {

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM = "org.kde.StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* MENU = "com.canonical.dbusmenu";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* BUS = "org.freedesktop.DBus";
constexpr const char* BUS_PATH = "/org/freedesktop/DBus";

using Props = std::map<std::string, sdbus::Variant>;
using Layout = sdbus::Struct<std::int32_t, Props, std::vector<sdbus::Variant>>;
using Pixmaps = std::vector<sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>>;
using ToolTip = sdbus::Struct<std::string, Pixmaps, std::string, std::string>;
using ItemProps = sdbus::Struct<std::int32_t, Props>;
using MenuEvent = sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>;

// Counts the items of the whole process, so that two items under one process id still get
// different bus names. It is atomic because start may run on several threads at once.
std::atomic<unsigned> items_made{0};

}  // namespace

// Opens a session connection of its own for this one blocking call, so it needs no StatusNotifier
// and no running loop. The connection closes on return.
std::expected<bool, DbusError> name_has_owner(const std::string& name, std::chrono::milliseconds timeout) {
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, BUS, BUS_PATH);
        bool owned = false;
        proxy->callMethod("NameHasOwner")
            .onInterface(BUS)
            .withTimeout(std::chrono::duration_cast<std::chrono::microseconds>(timeout))
            .withArguments(name)
            .storeResultsTo(owned);
        return owned;
    } catch (const sdbus::Error& e) {
        // This handler must stand before the std::exception one: sdbus::Error derives from it, and
        // the D-Bus error would otherwise lose its name.
        return std::unexpected(error_of(e));
    } catch (const std::exception& e) {
        return std::unexpected(DbusError{"", e.what()});
    }
}

struct StatusNotifier::Impl {
    TrayIconOptions options;
    TrayHandlers handlers;
    std::string bus_name;

    // Touched only on the loop's thread once it runs.
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::uint32_t revision = 1;
    bool wanted = false;  // shown once: a watcher that starts again gets the item again

    std::unique_ptr<sdbus::IObject> item;
    std::unique_ptr<sdbus::IObject> menu_object;
    std::unique_ptr<sdbus::IProxy> watcher;
    std::unique_ptr<sdbus::IProxy> bus;
    std::unique_ptr<BusLoop> loop;

    // The loop stops first, so that no handler is at work on these objects while they go. The
    // proxies and objects are then released by hand, because they use the loop's connection and
    // `loop`, declared last, would otherwise be destroyed before them. `loop` is null when
    // connecting failed in start.
    ~Impl() {
        if (loop) loop->stop();
        bus.reset();
        watcher.reset();
        menu_object.reset();
        item.reset();
    }

    // The pointer leads into `menu` and holds until set_menu's posted work replaces the vector, so
    // use it at once on the loop's thread and don't keep it. Separators are found too, and of two
    // entries with the same id the first wins.
    const TrayMenuItem* find(std::int32_t id) const {
        for (const auto& entry : menu)
            if (entry.id == id) return &entry;
        return nullptr;
    }

    // A separator carries nothing but its type, so GetProperty for its "label" ends in
    // UnknownProperty. Other entries are reported as enabled and visible in every case.
    static Props props_of(const TrayMenuItem& entry) {
        Props p;
        if (entry.separator) {
            p["type"] = sdbus::Variant(std::string("separator"));
        } else {
            p["label"] = sdbus::Variant(entry.label);
            p["enabled"] = sdbus::Variant(true);
            p["visible"] = sdbus::Variant(true);
        }
        return p;
    }

    // The menu is flat. An id that names an entry gives that entry without children; any other id,
    // 0 among them, gives the root with all entries. With entries 1 and 2, layout(0) holds two
    // children and layout(2) holds just entry 2. An entry with id 0 would hide the root, which is
    // why ids must be above 0.
    Layout layout(std::int32_t parent) const {
        if (const TrayMenuItem* entry = find(parent)) return Layout{entry->id, props_of(*entry), {}};
        std::vector<sdbus::Variant> children;
        for (const auto& entry : menu)
            children.emplace_back(Layout{entry.id, props_of(entry), {}});
        Props root;
        root["children-display"] = sdbus::Variant(std::string("submenu"));
        return Layout{0, root, children};
    }

    std::vector<ItemProps> group_properties(const std::vector<std::int32_t>& ids) const {
        std::vector<ItemProps> out;
        // An empty list asks for every entry. Otherwise ids that name no entry are left out: {1,
        // 9} with only entry 1 present gives one result.
        if (ids.empty()) {
            for (const auto& entry : menu) out.emplace_back(entry.id, props_of(entry));
            return out;
        }
        for (const std::int32_t id : ids)
            if (const TrayMenuItem* entry = find(id)) out.emplace_back(id, props_of(*entry));
        return out;
    }

    // False for an id that names no item.
    bool event(std::int32_t id, const std::string& kind) const {
        const TrayMenuItem* entry = find(id);
        if (!entry) return false;
        // Other kinds of event, and clicks on a separator, are accepted without effect and still
        // count as a known id. The handler runs right here on the loop's thread, so a slow one
        // holds up every other request to the item.
        if (kind == "clicked" && !entry->separator && handlers.chosen) handlers.chosen(id);
        return true;
    }

    // The title serves as the tooltip's heading and the text from set_tooltip as its body. The
    // picture list stays empty, so the tooltip's icon comes by name alone.
    ToolTip tool_tip() const { return ToolTip{options.icon_name, Pixmaps{}, options.title, tooltip}; }

    Pixmaps pixmaps() const {
        Pixmaps out;
        const auto& p = options.pixmap;
        // A picture whose byte count doesn't fit its size is left out, and the list is then empty:
        // 22 × 22 pixels need exactly 1936 bytes. The sizes are tested for being above 0 before
        // the casts, since a negative number would turn into a huge one, and the product is formed
        // in size_t rather than in 32 bits.
        if (p.width > 0 && p.height > 0 &&
            p.argb.size() == static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4)
            out.emplace_back(p.width, p.height, p.argb);
        return out;
    }

    // Returns at once; the outcome reaches `done` later, as null on success. An empty `done` is
    // allowed and drops the outcome. The 25 seconds here are independent of the timeout given to
    // show, so a reply may arrive after show has given up.
    void register_async(std::function<void(const sdbus::Error*)> done) {
        (void)watcher->callMethodAsync("RegisterStatusNotifierItem")
            .onInterface(STATUS_NOTIFIER_WATCHER)
            .withTimeout(std::chrono::seconds(25))
            .withArguments(bus_name)
            .uponReplyInvoke([done = std::move(done)](const sdbus::Error* error) {
                if (done) done(error);
            });
    }

    void make_objects(sdbus::IConnection& connection);
};

// Runs on the caller's thread before the loop does, so it may fill the fields freely. Any
// sdbus::Error thrown on the way leaves through start, which then discards the half-built Impl.
void StatusNotifier::Impl::make_objects(sdbus::IConnection& connection) {
    item = sdbus::createObject(connection, ITEM_PATH);
    auto& i = *item;
    // The getters run at each read of a property. Those that capture `this` therefore answer with
    // the state of that moment, and a change needs no new registration.
    i.registerProperty("Category").onInterface(ITEM).withGetter([] { return std::string("ApplicationStatus"); });
    i.registerProperty("Id").onInterface(ITEM).withGetter([this] { return options.id; });
    i.registerProperty("Title").onInterface(ITEM).withGetter([this] { return options.title; });
    i.registerProperty("Status").onInterface(ITEM).withGetter([] { return std::string("Active"); });
    i.registerProperty("WindowId").onInterface(ITEM).withGetter([] { return std::int32_t{0}; });
    i.registerProperty("IconName").onInterface(ITEM).withGetter([this] { return options.icon_name; });
    i.registerProperty("IconPixmap").onInterface(ITEM).withGetter([this] { return pixmaps(); });
    i.registerProperty("OverlayIconName").onInterface(ITEM).withGetter([] { return std::string(); });
    i.registerProperty("OverlayIconPixmap").onInterface(ITEM).withGetter([] { return Pixmaps{}; });
    i.registerProperty("AttentionIconName").onInterface(ITEM).withGetter([] { return std::string(); });
    i.registerProperty("AttentionIconPixmap").onInterface(ITEM).withGetter([] { return Pixmaps{}; });
    i.registerProperty("AttentionMovieName").onInterface(ITEM).withGetter([] { return std::string(); });
    i.registerProperty("ToolTip").onInterface(ITEM).withGetter([this] { return tool_tip(); });
    // False tells the desktop that the item does more than open a menu, so a plain click should
    // arrive as Activate.
    i.registerProperty("ItemIsMenu").onInterface(ITEM).withGetter([] { return false; });
    // Must name the path under which menu_object is exported below, or the desktop looks for the
    // menu in the wrong place.
    i.registerProperty("Menu").onInterface(ITEM).withGetter([] { return sdbus::ObjectPath(MENU_PATH); });
    i.registerMethod("Activate").onInterface(ITEM).withInputParamNames("x", "y").implementedAs(
        [this](std::int32_t, std::int32_t) {
            if (handlers.activate) handlers.activate();
        });
    // The menu is the desktop's to show; these ask nothing of the program.
    i.registerMethod("SecondaryActivate").onInterface(ITEM).withInputParamNames("x", "y").implementedAs(
        [](std::int32_t, std::int32_t) {});
    i.registerMethod("ContextMenu").onInterface(ITEM).withInputParamNames("x", "y").implementedAs(
        [](std::int32_t, std::int32_t) {});
    i.registerMethod("Scroll").onInterface(ITEM).withInputParamNames("delta", "orientation").implementedAs(
        [](std::int32_t, const std::string&) {});
    // These signals carry no value: a desktop that receives one reads the matching property again.
    for (const char* signal : {"NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip"})
        i.registerSignal(signal).onInterface(ITEM);
    i.registerSignal("NewStatus").onInterface(ITEM).withParameters<std::string>("status");
    i.finishRegistration();

    menu_object = sdbus::createObject(connection, MENU_PATH);
    auto& m = *menu_object;
    m.registerMethod("GetLayout")
        .onInterface(MENU)
        .withInputParamNames("parentId", "recursionDepth", "propertyNames")
        .withOutputParamNames("revision", "layout")
        .implementedAs([this](std::int32_t parent, std::int32_t, const std::vector<std::string>&) {
            // Revision and layout are read in one handler on the thread that changes them, so a
            // reply never pairs an old number with a new menu.
            return std::tuple<std::uint32_t, Layout>(revision, layout(parent));
        });
    m.registerMethod("GetGroupProperties")
        .onInterface(MENU)
        .withInputParamNames("ids", "propertyNames")
        .withOutputParamNames("properties")
        .implementedAs([this](const std::vector<std::int32_t>& ids, const std::vector<std::string>&) {
            return group_properties(ids);
        });
    m.registerMethod("GetProperty")
        .onInterface(MENU)
        .withInputParamNames("id", "name")
        .withOutputParamNames("value")
        .implementedAs([this](std::int32_t id, const std::string& name) {
            const TrayMenuItem* entry = find(id);
            // An sdbus::Error thrown from a method handler goes back to the caller as a D-Bus
            // error reply with this name; it doesn't end the loop.
            if (!entry) throw sdbus::Error("com.canonical.dbusmenu.Error.UnknownId", "no such item");
            const Props p = props_of(*entry);
            const auto found = p.find(name);
            if (found == p.end()) throw sdbus::Error("com.canonical.dbusmenu.Error.UnknownProperty", name);
            return found->second;
        });
    m.registerMethod("Event")
        .onInterface(MENU)
        .withInputParamNames("id", "eventId", "data", "timestamp")
        .implementedAs([this](std::int32_t id, const std::string& kind, const sdbus::Variant&, std::uint32_t) {
            (void)event(id, kind);
        });
    m.registerMethod("EventGroup")
        .onInterface(MENU)
        .withInputParamNames("events")
        .withOutputParamNames("idErrors")
        .implementedAs([this](const std::vector<MenuEvent>& events) {
            // Each event is handled on its own, so an unknown id doesn't stop the rest. Clicks on
            // 1 and 9 with only entry 1 present call chosen(1) and answer with [9].
            std::vector<std::int32_t> errors;
            for (const auto& e : events)
                if (!event(e.get<0>(), e.get<1>())) errors.push_back(e.get<0>());
            return errors;
        });
    // No update is ever asked for here, because set_menu announces each change itself through
    // LayoutUpdated.
    m.registerMethod("AboutToShow")
        .onInterface(MENU)
        .withInputParamNames("id")
        .withOutputParamNames("needUpdate")
        .implementedAs([](std::int32_t) { return false; });
    m.registerMethod("AboutToShowGroup")
        .onInterface(MENU)
        .withInputParamNames("ids")
        .withOutputParamNames("updatesNeeded", "idErrors")
        .implementedAs([](const std::vector<std::int32_t>&) {
            return std::tuple<std::vector<std::int32_t>, std::vector<std::int32_t>>{};
        });
    m.registerProperty("Version").onInterface(MENU).withGetter([] { return std::uint32_t{3}; });
    m.registerProperty("TextDirection").onInterface(MENU).withGetter([] { return std::string("ltr"); });
    m.registerProperty("Status").onInterface(MENU).withGetter([] { return std::string("normal"); });
    m.registerProperty("IconThemePath").onInterface(MENU).withGetter([] { return std::vector<std::string>{}; });
    m.registerSignal("ItemsPropertiesUpdated")
        .onInterface(MENU)
        .withParameters<std::vector<ItemProps>, std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>>>(
            "updatedProps", "removedProps");
    // The types must agree with the arguments set_menu emits: an unsigned revision, then a signed
    // parent id.
    m.registerSignal("LayoutUpdated").onInterface(MENU).withParameters<std::uint32_t, std::int32_t>("revision", "parent");
    m.registerSignal("ItemActivationRequested")
        .onInterface(MENU)
        .withParameters<std::int32_t, std::uint32_t>("id", "timestamp");
    m.finishRegistration();

    watcher = sdbus::createProxy(connection, STATUS_NOTIFIER_WATCHER, WATCHER_PATH);
    watcher->finishRegistration();
    // A watcher that starts again (the desktop's panel restarted) has
    // forgotten the item: it is registered again.
    bus = sdbus::createProxy(connection, BUS, BUS_PATH);
    bus->uponSignal("NameOwnerChanged")
        .onInterface(BUS)
        .call([this](const std::string& name, const std::string&, const std::string& owner) {
            // The bus reports every name that changes hands, so the watcher's is picked out. An
            // empty new owner means that the watcher has left, and there is nobody to register
            // with. Since show sets `wanted` before any answer, a show that failed for lack of a
            // watcher is made good here once one starts.
            if (wanted && name == STATUS_NOTIFIER_WATCHER && !owner.empty()) register_async({});
        });
    bus->finishRegistration();

    // Process 4321 gets "org.kde.StatusNotifierItem-4321-1" for its first item and "-2" at the end
    // for its second. The string isn't changed after this, so bus_name() can hand out a reference
    // without a lock.
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
               std::to_string(++items_made);
    // The name is requested last, so that whoever sees it on the bus finds both objects already
    // complete.
    connection.requestName(bus_name);
}

StatusNotifier::StatusNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, not in the header, because destroying the unique_ptr needs the full definition of
// Impl.
StatusNotifier::~StatusNotifier() = default;

std::expected<std::unique_ptr<StatusNotifier>, DbusError> StatusNotifier::start(TrayIconOptions options,
                                                                               TrayHandlers handlers) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->handlers = std::move(handlers);
    auto loop = BusLoop::connect();
    if (!loop) return std::unexpected(loop.error());
    impl->loop = std::move(*loop);
    try {
        // Needs options and handlers in place and the loop not yet running: the objects must be
        // complete before the first request is served.
        impl->make_objects(impl->loop->connection());
    } catch (const sdbus::Error& e) {
        return std::unexpected(error_of(e));
    }
    if (auto ran = impl->loop->run(impl->options.thread_name); !ran) return std::unexpected(ran.error());
    // The constructor is private, so std::make_unique can't call it.
    return std::unique_ptr<StatusNotifier>(new StatusNotifier(std::move(impl)));
}

// Blocks the calling thread until the loop has handled the reply. It must not be called from a
// handler, since those run on the very thread that would have to deliver the answer.
std::expected<void, DbusError> StatusNotifier::show(std::chrono::milliseconds timeout) {
    // Shared, because the reply callback can outlive this call after a timeout and must still have
    // a promise to fill. A std::function also needs captures that can be copied, which a bare
    // promise can't be.
    auto answer = std::make_shared<std::promise<std::optional<DbusError>>>();
    auto future = answer->get_future();
    impl_->loop->post([impl = impl_.get(), answer](sdbus::IConnection&) {
        impl->wanted = true;
        impl->register_async([answer](const sdbus::Error* error) {
            answer->set_value(error ? std::optional<DbusError>(error_of(*error)) : std::nullopt);
        });
    });
    // Running out of time doesn't withdraw the request: `wanted` stays set, and the watcher may
    // still accept the item afterwards.
    if (future.wait_for(timeout) != std::future_status::ready)
        return std::unexpected(DbusError{std::string(NO_REPLY), "the notification area did not answer"});
    try {
        if (auto error = future.get()) return std::unexpected(std::move(*error));
    } catch (const std::future_error&) {
        return std::unexpected(DbusError{"", "the request could not be sent"});
    }
    return {};
}

// Returns before the change is made. The text is stored ahead of the signal, so a desktop that
// reads ToolTip in response gets the new one.
void StatusNotifier::set_tooltip(std::string text) {
    impl_->loop->post([impl = impl_.get(), text = std::move(text)](sdbus::IConnection&) mutable {
        impl->tooltip = std::move(text);
        impl->item->emitSignal("NewToolTip").onInterface(ITEM);
    });
}

void StatusNotifier::set_menu(std::vector<TrayMenuItem> items) {
    impl_->loop->post([impl = impl_.get(), items = std::move(items)](sdbus::IConnection&) mutable {
        impl->menu = std::move(items);
        // Raised before the signal, so that the number announced is the one GetLayout will return.
        // The count starts at 1, so the first set_menu announces 2. Parent 0 marks the whole menu
        // as changed.
        ++impl->revision;
        impl->menu_object->emitSignal("LayoutUpdated")
            .onInterface(MENU)
            .withArguments(impl->revision, std::int32_t{0});
    });
}

const std::string& StatusNotifier::bus_name() const {
    return impl_->bus_name;
}

}  // namespace ks_platform::dbus
