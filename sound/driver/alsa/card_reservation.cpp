// The device reservation over GLib's D-Bus (GDBus) on a connection of our own, so that the names
// it takes are dropped with it whatever else of the program talks on the session bus.
#include "sound/driver/alsa/card_reservation.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/debug_output.h"
#include "product/product.h"

namespace sound::driver::alsa {
namespace {

constexpr char kInterface[] = "org.freedesktop.ReserveDevice1";
// A measurement is a short task the operator asked for: it outranks a sound server's ordinary use
// (PulseAudio 0, PipeWire -20) without claiming the top priority a professional server may use.
constexpr gint32 kPriority = 100;
// How long the holder may take to close the card and answer, and any other call on the bus.
constexpr int kReleaseAnswerMs = 5000;
constexpr int kBusCallMs = 2000;
// RequestName's flags and answers.
constexpr guint32 kDoNotQueue = 0x4;
constexpr guint32 kReplaceExisting = 0x2;
constexpr guint32 kPrimaryOwner = 1;

constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.ReserveDevice1'>"
    "<method name='RequestRelease'><arg name='priority' type='i' direction='in'/>"
    "<arg name='result' type='b' direction='out'/></method>"
    "<property name='Priority' type='i' access='read'/>"
    "<property name='ApplicationName' type='s' access='read'/>"
    "<property name='ApplicationDeviceName' type='s' access='read'/>"
    "</interface></node>";

// The session bus's address only where the desktop gives one: never one that GLib would start.
std::string SessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    return "unix:path=" + socket;
}

// While we hold the card we keep it: a measurement gives way to nobody.
void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "RequestRelease") == 0)
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    else
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "No such method");
}

GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GError**, gpointer) {
    if (g_strcmp0(property, "Priority") == 0) return g_variant_new_int32(kPriority);
    if (g_strcmp0(property, "ApplicationName") == 0) return g_variant_new_string(product::kProgramName);
    return g_variant_new_string(product::kDeviceName);
}

const GDBusInterfaceVTable kVTable = {OnMethodCall, OnGetProperty, nullptr, {}};

guint32 RequestName(GDBusConnection* bus, const std::string& name, guint32 flags) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), flags), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kBusCallMs, nullptr, &error);
    if (reply == nullptr) {
        platform::DebugOutputA(std::string("Card reservation: RequestName failed: ") + error->message + "\n");
        g_error_free(error);
        return 0;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer;
}

// The holder's ApplicationName; empty when it does not say.
std::string HolderName(GDBusConnection* bus, const std::string& name, const std::string& path) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kInterface, "ApplicationName"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr, nullptr);
    if (reply == nullptr) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

bool AskForRelease(GDBusConnection* bus, const std::string& name, const std::string& path) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name.c_str(), path.c_str(), kInterface, "RequestRelease", g_variant_new("(i)", kPriority),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kReleaseAnswerMs, nullptr, &error);
    if (reply == nullptr) {
        platform::DebugOutputA(std::string("Card reservation: RequestRelease failed: ") + error->message + "\n");
        g_error_free(error);
        return false;
    }
    gboolean released = FALSE;
    g_variant_get(reply, "(b)", &released);
    g_variant_unref(reply);
    return released != FALSE;
}

}  // namespace

// The connection, the object others ask, and the thread that answers them: incoming calls are
// dispatched in the context the object was registered in, which only this thread runs.
struct CardReservation::State {
    GDBusConnection* bus = nullptr;
    GMainContext* context = nullptr;
    guint object = 0;
    std::atomic<bool> stop{false};
    std::thread answering;

    ~State() {
        if (object != 0) g_dbus_connection_unregister_object(bus, object);
        if (answering.joinable()) {
            stop = true;
            g_main_context_wakeup(context);
            answering.join();
        }
        // Closing drops every name the connection owns, which gives the card back.
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (context != nullptr) g_main_context_unref(context);
    }
};

CardReservation::CardReservation(std::unique_ptr<State> state) : state_(std::move(state)) {}
CardReservation::~CardReservation() = default;

std::unique_ptr<CardReservation> CardReservation::Acquire(int card, Outcome* outcome, std::string* holder) {
    *outcome = Outcome::kUnavailable;
    holder->clear();
    const std::string address = SessionBusAddress();
    if (card < 0 || address.empty()) return nullptr;
    auto state = std::make_unique<State>();
    GError* error = nullptr;
    state->bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (state->bus == nullptr) {
        platform::DebugOutputA(std::string("Card reservation: no session bus: ") + error->message + "\n");
        g_error_free(error);
        return nullptr;
    }
    const std::string name = std::string(kInterface) + ".Audio" + std::to_string(card);
    const std::string path = "/org/freedesktop/ReserveDevice1/Audio" + std::to_string(card);

    // The object is there before the name, so whoever asks the new owner finds it.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    state->context = g_main_context_new();
    g_main_context_push_thread_default(state->context);
    state->object = g_dbus_connection_register_object(state->bus, path.c_str(), node->interfaces[0],
                                                      &kVTable, nullptr, nullptr, nullptr);
    g_main_context_pop_thread_default(state->context);
    g_dbus_node_info_unref(node);
    if (state->object == 0) return nullptr;
    State* s = state.get();
    state->answering = std::thread([s] {
        while (!s->stop.load()) g_main_context_iteration(s->context, TRUE);
    });

    guint32 answer = RequestName(state->bus, name, kDoNotQueue);
    if (answer == 0) return nullptr;
    if (answer != kPrimaryOwner) {
        *holder = HolderName(state->bus, name, path);
        *outcome = Outcome::kRefused;
        if (!AskForRelease(state->bus, name, path)) return nullptr;
        // The holder let go: the name is ours when it allowed replacement (every sound server
        // does), or when it dropped the name itself.
        answer = RequestName(state->bus, name, kDoNotQueue | kReplaceExisting);
        if (answer != kPrimaryOwner) return nullptr;
    }
    *outcome = Outcome::kReserved;
    return std::unique_ptr<CardReservation>(new CardReservation(std::move(state)));
}

}  // namespace sound::driver::alsa
