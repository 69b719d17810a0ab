// The real COM path on Windows (run under wine64): the simulated driver's server DLL is
// registered with the system's own regsvr32, the port finds it under SOFTWARE\ASIO by its
// registered name, creates it through COM and captures from it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "sound/driver/in_process/registration.h"
#include "sim/audio_driver.h"
#include "sound/sound_port.h"
#include "tests/support/capture.h"

namespace {

const TWaveFormat kCapture(48000, 2, 3);
constexpr DWORD kRegsvr32TimeoutMs = 60000;

std::wstring ServerPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/") + 1) + L"TrevalonAsioSim.dll";
}

// Runs regsvr32 silently with the given switches; its exit code, or -1.
long Regsvr32(const std::wstring& switches) {
    std::wstring command = L"regsvr32.exe /s " + switches + L"\"" + ServerPath() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(process.hProcess, kRegsvr32TimeoutMs) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

int FindDriver(const std::string& name) {
    TASIOSoundPort* port = GetAsioPort();
    for (int i = 0; i < GetDeviceCount(); ++i)
        if (name == port->Device(i).driverName) return i;
    return -1;
}

double Mean(const TWaveData& w, std::uint32_t channel) {
    double sum = 0;
    for (std::uint32_t i = 0; i < w.GetLength(); ++i) sum += w.GetSample(i, channel);
    return sum / w.GetLength();
}

TEST(ComDriver, RegisteredWithRegsvr32FoundByNameAndCapturedThroughCom) {
    sound::driver::UnregisterAllInProcessDrivers();
    const sim::AudioDriverOptions options;
    ASSERT_EQ(Regsvr32(L""), 0);
    const int index = FindDriver(options.name);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(GetAsioPort()->Device(index).valid);
    EXPECT_STREQ(GetAsioPort()->Device(index).displayName, "Trevalon-200");
    EXPECT_TRUE(DeviceHasInputs(index));
    {
        TSoundInput input(index);
        ASSERT_TRUE(input.IsProductDevice());
        TWaveData target(48000, kCapture);
        input.SetFormat(kCapture);  // before Open no entry is current: its answer is not needed
        ASSERT_TRUE(input.Open(kCapture));
        ASSERT_TRUE(input.Record(&target));
        ASSERT_TRUE(input.Start());
        EXPECT_TRUE(testsupport::WaitPatiently([&] { return target.GetPosition() == target.GetLength(); }));
        input.Stop();
        input.Close();
        EXPECT_NEAR(Mean(target, 0), options.signals[0].offset, 1.0);
        EXPECT_NEAR(Mean(target, 1), options.signals[1].offset, 1.0);
    }
    ReleaseAsioPort();
    ASSERT_EQ(Regsvr32(L"/u "), 0);
    EXPECT_EQ(FindDriver(options.name), -1);
    ReleaseAsioPort();
}

}  // namespace
