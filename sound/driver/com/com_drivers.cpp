/*
 * Reads the subkeys of the system's ASIO key into driver entries and creates the COM object behind
 * a class id. Nothing is kept between calls, so each listing walks the registry again. The class
 * id stored in an entry is what creation later takes.
 */
#include "sound/driver/com/com_drivers.h"

#include "platform/com.h"
#include "platform/registry.h"
#include "platform/utf16.h"

namespace sound::driver::com {
namespace {

constexpr char16_t kAsioKey[] = u"SOFTWARE\\ASIO";
constexpr char16_t kClassIdValue[] = u"CLSID";
constexpr char16_t kDescriptionValue[] = u"Description";

}  // namespace

std::vector<DriverEntry> ListRegisteredDrivers() {
    std::vector<DriverEntry> entries;
    auto asio = platform::RegistryKey::OpenLocalMachine(kAsioKey);
    std::u16string subkey;
    // Without the ASIO key the loop ends at once and the list stays empty.
    for (std::uint32_t index = 0; asio && asio->EnumSubkey(index, &subkey); ++index) {
        auto driver = platform::RegistryKey::OpenLocalMachine(std::u16string(kAsioKey) + u"\\" + subkey);
        std::u16string classId;
        // Skipping still advances index, so one incomplete subkey does not cut the listing short.
        if (!driver || !driver->QueryString(kClassIdValue, &classId)) continue;
        // The subkey names the driver; its description, when there is one, is the name shown.
        std::u16string description;
        const std::u16string& name =
            driver->QueryString(kDescriptionValue, &description) && !description.empty()
                ? description
                : subkey;
        const std::string listed = platform::Utf16ToUtf8(name);
        entries.push_back({listed, platform::Utf16ToUtf8(classId), false, NamesTheProduct(listed)});
    }
    return entries;
}

AsioDriverObject* CreateRegisteredDriver(const std::string& classId) {
    return static_cast<AsioDriverObject*>(platform::CreateInProcessComObject(classId, classId));
}

}  // namespace sound::driver::com
