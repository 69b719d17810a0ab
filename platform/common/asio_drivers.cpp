// The list of ASIO drivers: in-process registrations first, then the system's registered drivers
// read from HKEY_LOCAL_MACHINE\SOFTWARE\ASIO (an in-process registry tree off Windows), then the
// system's audio devices.
#include "platform/asio_drivers.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/registry.h"
#include "platform/utf16.h"

namespace platform {
namespace {

// The parent of the driver subkeys; ListSystemAsioDrivers opens it for enumeration and again as
// the prefix of each subkey's path.
constexpr char16_t kAsioKey[] = u"SOFTWARE\\ASIO";
constexpr char16_t kClassIdValue[] = u"CLSID";
constexpr char16_t kDescriptionValue[] = u"Description";

struct InProcessDriver {
    AsioDriverEntry entry;
    AsioDriverFactory factory;
};

struct InProcessTable {
    std::mutex mutex;
    std::vector<InProcessDriver> drivers;
};

// Built on first use, so a driver may register from another file's static initialiser, and never
// destroyed, so calls made during exit still find the table and its mutex.
InProcessTable& Table() {
    static auto* table = new InProcessTable;
    return *table;
}

}  // namespace

// The name is the key. Registering a known name again swaps the class id and factory in place, so
// the driver keeps its position in the list and names stay unique.
void RegisterInProcessAsioDriver(const std::string& name, const std::string& classId,
                                 AsioDriverFactory factory) {
    InProcessTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (InProcessDriver& driver : table.drivers) {
        if (driver.entry.name == name) {
            driver.entry.classId = classId;
            driver.factory = std::move(factory);
            return;
        }
    }
    table.drivers.push_back({AsioDriverEntry{name, classId, true, NamesTheProduct(name)}, std::move(factory)});
}

bool UnregisterInProcessAsioDriver(const std::string& name) {
    InProcessTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = std::find_if(table.drivers.begin(), table.drivers.end(),
                                 [&](const InProcessDriver& d) { return d.entry.name == name; });
    if (it == table.drivers.end()) return false;
    table.drivers.erase(it);
    return true;
}

void UnregisterAllInProcessAsioDrivers() {
    InProcessTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.drivers.clear();
}

// A prefix test. The count leaves out the mark's terminating zero, and compare clamps it to the
// name's length, so a name shorter than the mark fails the test instead of reading past its end.
bool NamesTheProduct(const std::string& name) {
    return name.compare(0, sizeof kProductDriverMark - 1, kProductDriverMark) == 0;
}

std::vector<AsioDriverEntry> ListSystemAsioDrivers() {
    std::vector<AsioDriverEntry> entries;
    auto asio = RegistryKey::OpenLocalMachine(kAsioKey);
    std::u16string subkey;
    // Without the ASIO key the loop never runs, and the audio system's drivers are still listed.
    for (std::uint32_t index = 0; asio && asio->EnumSubkey(index, &subkey); ++index) {
        auto driver = RegistryKey::OpenLocalMachine(std::u16string(kAsioKey) + u"\\" + subkey);
        std::u16string classId;
        // A subkey that cannot be opened or has no class id is passed over, since CreateAsioDriver
        // has only the class id to create a system driver from.
        if (!driver || !driver->QueryString(kClassIdValue, &classId)) continue;
        // The subkey names the driver; its description, when there is one, is the name shown.
        std::u16string description;
        const std::u16string& name =
            driver->QueryString(kDescriptionValue, &description) && !description.empty()
                ? description
                : subkey;
        const std::string listed = Utf16ToUtf8(name);
        entries.push_back({listed, Utf16ToUtf8(classId), false, NamesTheProduct(listed)});
    }
    for (AsioDriverEntry& entry : ListAudioSystemDrivers()) entries.push_back(std::move(entry));
    return entries;
}

std::vector<AsioDriverEntry> ListAsioDrivers() {
    std::vector<AsioDriverEntry> entries;
    {
        InProcessTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        // Entries are copied under the lock, which is released before the slower system listing
        // starts, so registrations need not wait for the registry.
        for (const InProcessDriver& driver : table.drivers) entries.push_back(driver.entry);
    }
    for (AsioDriverEntry& entry : ListSystemAsioDrivers()) entries.push_back(std::move(entry));
    return entries;
}

void* CreateAsioDriver(const AsioDriverEntry& entry) {
    // System entries go by class id, in-process ones by name alone. An entry listed earlier
    // therefore gets the factory registered now, or null once its name has been unregistered.
    if (!entry.inProcess) return CreateSystemAsioDriver(entry.classId);
    AsioDriverFactory factory;
    {
        InProcessTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        // Copying the factory keeps it callable even if another thread unregisters the driver
        // before it runs.
        for (const InProcessDriver& driver : table.drivers)
            if (driver.entry.name == entry.name) factory = driver.factory;
    }
    // The factory runs outside the lock: a driver may list or register drivers itself.
    return factory ? factory() : nullptr;
}

}  // namespace platform
