// The device reservation over GLib's D-Bus (GDBus) on a connection of our own, so that the names
// it takes are dropped with it whatever else of the program talks on the session bus. The bus is
// spoken to on a thread of its own: a bus that accepts and never speaks (a daemon that is stopped,
// a stale address) would otherwise hold the window thread, and GDBus's connect has no timeout of
// its own. The asking thread cancels each step at its bound.
#include "sound/driver/alsa/card_reservation.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/sync.h"
#include "platform/window_thread_wait.h"
#include "product/product.h"

namespace sound::driver::alsa {
namespace {

constexpr char kInterface[] = "org.freedesktop.ReserveDevice1";
// A measurement is a short task the operator asked for: it outranks a sound server's ordinary use
// (PulseAudio 0, PipeWire -20) without claiming the top priority a professional server may use.
constexpr gint32 kPriority = 100;
// How long the bus thread may still take to leave once its step is cancelled, before the asking
// thread leaves it to end alone (platform milliseconds).
constexpr std::uint32_t kCancelledStepLeaveMs = 1000;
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

// The step the bus thread is in and what it found, shared with the asking thread, which cancels
// the step once its bound has passed. The results are written before finished is set.
struct Attempt {
    GCancellable* cancel = g_cancellable_new();
    std::atomic<bool> stepping{false};
    std::atomic<std::uint32_t> deadline{0};
    std::atomic<bool> finished{false};
    CardReservation::Outcome outcome = CardReservation::Outcome::kUnavailable;
    std::string holder;
    std::shared_ptr<CardReservation::State> state;

    Attempt() = default;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() { g_object_unref(cancel); }

    // Starts a step bounded by boundMs; GDBus's own timeout for a call, in its wall milliseconds.
    int Step(std::uint32_t boundMs) {
        deadline = platform::GetTickCount() + boundMs;
        stepping = true;
        return static_cast<int>(platform::ToWallDuration(boundMs).count() / 1000 + 1);
    }
    bool PastDeadline() const {
        return stepping.load() &&
               static_cast<std::int32_t>(platform::GetTickCount() - deadline.load()) >= 0;
    }
};

// A failure that is no answer: the step ran out of time (its bound, or GDBus's own timeout).
bool NoAnswer(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
}

void Report(const char* what, GError* error) {
    platform::DebugOutputA(std::string("Card reservation: ") + what + ": " + error->message + "\n");
}

// RequestName's answer; 0 when there was none (*silent: because the bus did not answer in time).
guint32 RequestName(GDBusConnection* bus, const std::string& name, guint32 flags, Attempt& attempt,
                    bool* silent) {
    GError* error = nullptr;
    const int timeout = attempt.Step(kBusCallMs);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), flags), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        timeout, attempt.cancel, &error);
    if (reply == nullptr) {
        *silent = NoAnswer(error);
        Report("RequestName failed", error);
        g_error_free(error);
        return 0;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer;
}

// The holder's ApplicationName, as it came; empty when it does not say.
std::string HolderName(GDBusConnection* bus, const std::string& name, const std::string& path,
                       Attempt& attempt) {
    const int timeout = attempt.Step(kBusCallMs);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kInterface, "ApplicationName"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, timeout, attempt.cancel, nullptr);
    if (reply == nullptr) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

// A holder that does not answer in time keeps the card as one that says no.
bool AskForRelease(GDBusConnection* bus, const std::string& name, const std::string& path,
                   Attempt& attempt) {
    GError* error = nullptr;
    const int timeout = attempt.Step(kReleaseAnswerMs);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name.c_str(), path.c_str(), kInterface, "RequestRelease", g_variant_new("(i)", kPriority),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, timeout, attempt.cancel, &error);
    if (reply == nullptr) {
        Report("RequestRelease failed", error);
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

namespace {

using Outcome = CardReservation::Outcome;

// The object is there before the name, so whoever asks the new owner finds it.
bool Publish(CardReservation::State& state, const std::string& path) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    state.context = g_main_context_new();
    g_main_context_push_thread_default(state.context);
    state.object = g_dbus_connection_register_object(state.bus, path.c_str(), node->interfaces[0],
                                                     &kVTable, nullptr, nullptr, nullptr);
    g_main_context_pop_thread_default(state.context);
    g_dbus_node_info_unref(node);
    if (state.object == 0) return false;
    CardReservation::State* s = &state;
    state.answering = std::thread([s] {
        while (!s->stop.load()) g_main_context_iteration(s->context, TRUE);
    });
    return true;
}

// The bus thread's work: every step's outcome lands in attempt.
void Reserve(Attempt& attempt, int card, const std::string& address) {
    auto state = std::make_shared<CardReservation::State>();
    GError* error = nullptr;
    attempt.Step(kBusConnectMs);
    state->bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, attempt.cancel, &error);
    if (state->bus == nullptr) {
        // A bus that is not there leaves the card as it is; one that does not answer refuses it.
        attempt.outcome = NoAnswer(error) ? Outcome::kNoAnswer : Outcome::kUnavailable;
        Report("no session bus", error);
        g_error_free(error);
        return;
    }
    const std::string name = std::string(kInterface) + ".Audio" + std::to_string(card);
    const std::string path = "/org/freedesktop/ReserveDevice1/Audio" + std::to_string(card);
    if (!Publish(*state, path)) return;

    bool silent = false;
    guint32 answer = RequestName(state->bus, name, kDoNotQueue, attempt, &silent);
    if (answer == 0) {
        if (silent) attempt.outcome = Outcome::kNoAnswer;
        return;
    }
    if (answer != kPrimaryOwner) {
        attempt.holder = HolderName(state->bus, name, path, attempt);
        attempt.outcome = Outcome::kRefused;
        if (!AskForRelease(state->bus, name, path, attempt)) return;
        // The holder let go: the name is ours when it allowed replacement (every sound server
        // does), or when it dropped the name itself.
        answer = RequestName(state->bus, name, kDoNotQueue | kReplaceExisting, attempt, &silent);
        if (answer != kPrimaryOwner) return;
    }
    attempt.outcome = Outcome::kReserved;
    attempt.state = std::move(state);
}

}  // namespace

CardReservation::CardReservation(std::shared_ptr<State> state) : state_(std::move(state)) {}
CardReservation::~CardReservation() = default;

std::unique_ptr<CardReservation> CardReservation::Acquire(int card, Outcome* outcome, std::string* holder) {
    *outcome = Outcome::kUnavailable;
    holder->clear();
    const std::string address = SessionBusAddress();
    if (card < 0 || address.empty()) return nullptr;

    auto attempt = std::make_shared<Attempt>();
    platform::Thread bus;
    if (!bus.Start([attempt, card, address] {
            Reserve(*attempt, card, address);
            attempt->finished = true;
            return 0u;
        }))
        return nullptr;
    // A thread that outlives the wait owns its attempt and drops what it took when it ends.
    bus.Detach();
    bool cancelled = false;
    std::uint32_t cancelledAt = 0;
    platform::WaitUntil([&] {
        if (attempt->finished.load()) return true;
        if (!cancelled && attempt->PastDeadline()) {
            g_cancellable_cancel(attempt->cancel);
            cancelled = true;
            cancelledAt = platform::GetTickCount();
        }
        return cancelled && platform::GetTickCount() - cancelledAt >= kCancelledStepLeaveMs;
    });
    if (!attempt->finished.load()) {
        *outcome = Outcome::kNoAnswer;
        return nullptr;
    }
    *outcome = attempt->outcome;
    *holder = attempt->holder;
    if (*outcome != Outcome::kReserved) return nullptr;
    return std::unique_ptr<CardReservation>(new CardReservation(std::move(attempt->state)));
}

}  // namespace sound::driver::alsa
