// The simulated Trevalon-200 audio driver as an in-process COM server, so that it is a real
// registered ASIO driver: regsvr32 calls DllRegisterServer, which registers the class
// (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32) and the driver (the subkey <name> of
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO with "CLSID" and "Description"); DllUnregisterServer removes
// both. A host then finds it
// in SOFTWARE\ASIO and creates it with CoCreateInstance, asking for its class id as interface.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <atomic>
#include <cstring>
#include <string>

#include "sim/audio_driver.h"

namespace {

// Set in DllMain and read by DllRegisterServer; with a null handle GetModuleFileNameW would give
// the path of the host program instead of this DLL.
HMODULE serverModule = nullptr;
std::atomic<long> serverLocks{0};

constexpr wchar_t kThreadingModel[] = L"Apartment";
constexpr wchar_t kClassDescription[] = L"Simulated Trevalon-200 ASIO driver";

// Built on the first call and shared from then on, so registration, the class id check and driver
// creation all work from the same name and class id.
const sim::AudioDriverOptions& ServerOptions() {
    static const sim::AudioDriverOptions options;
    return options;
}

// Widens char by char without decoding, so it holds for ASCII text only.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring ClassKey() { return L"CLSID\\" + Wide(ServerOptions().classId); }
std::wstring DriverKey() { return L"SOFTWARE\\ASIO\\" + Wide(ServerOptions().name); }

// Opens the key, or creates it with its missing parents; a null name writes the key's default
// value.
bool SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator: "Apartment" has 9 characters, so (9 + 1) *
    // 2 = 20.
    const LONG result = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

class DriverClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One factory for the life of the module.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        sim::SimulatedAudioDriver* driver = sim::SimulatedAudioDriver::Create(ServerOptions());
        sim::asio_abi::Guid wanted;
        static_assert(sizeof wanted == sizeof(GUID), "GUID layout");
        // The simulator's Guid and Windows' GUID are separate types of one size; copying the bytes
        // converts between them without a pointer cast.
        std::memcpy(&wanted, &iid, sizeof wanted);
        const std::int32_t result = driver->QueryInterface(wanted, object);
        // Gives up the reference held since Create: after a successful QueryInterface the caller's
        // pointer keeps the driver alive, after a refusal nothing here holds on to it.
        driver->Release();
        return result == 0 ? S_OK : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        serverLocks += lock ? 1 : -1;
        return S_OK;
    }
};

DriverClassFactory classFactory;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        serverModule = module;
        ::DisableThreadLibraryCalls(module);
    }
    return TRUE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    sim::asio_abi::Guid own{};
    GUID ownClass;
    // The configured id is text, parsed on each request; text that does not parse is answered like
    // a foreign class id.
    if (!sim::ParseClassId(ServerOptions().classId, &own)) return CLASS_E_CLASSNOTAVAILABLE;
    std::memcpy(&ownClass, &own, sizeof ownClass);
    if (!IsEqualCLSID(classId, ownClass)) return CLASS_E_CLASSNOTAVAILABLE;
    return classFactory.QueryInterface(iid, object);
}

// Drivers stream on threads of this module; it stays loaded for the life of the process.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(serverModule, path, MAX_PATH);
    // A path that does not fit is cut and reported with length MAX_PATH, so that length is refused
    // rather than registering a truncated path.
    if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;
    const std::wstring classKey = ClassKey();
    const std::wstring name = Wide(ServerOptions().name);
    // Evaluation stops at the first failed write; values written before it stay until
    // DllUnregisterServer removes them.
    if (!SetString(HKEY_CLASSES_ROOT, classKey, nullptr, kClassDescription) ||
        !SetString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr, path) ||
        !SetString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel", kThreadingModel))
        return SELFREG_E_CLASS;
    // Written last, so that the ASIO list gains this driver only once its class is in place.
    if (!SetString(HKEY_LOCAL_MACHINE, DriverKey(), L"CLSID", Wide(ServerOptions().classId)) ||
        !SetString(HKEY_LOCAL_MACHINE, DriverKey(), L"Description", name))
        return SELFREG_E_CLASS;
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
    // Both trees are deleted before either result is judged, so a failure on one does not spare
    // the other. A missing key counts as removed, so a second run also gives S_OK.
    const LONG driver = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, DriverKey().c_str());
    const LONG server = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    return (driver == ERROR_SUCCESS || driver == ERROR_FILE_NOT_FOUND) &&
                   (server == ERROR_SUCCESS || server == ERROR_FILE_NOT_FOUND)
               ? S_OK
               : SELFREG_E_CLASS;
}

}  // extern "C"
