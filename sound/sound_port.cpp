#include "sound/sound_port.h"

#include <atomic>
#include <new>

namespace {

// Read by the driver's thread (FindAsioPort), so the pointer itself is atomic; created and
// released on the user-interface thread only.
std::atomic<TASIOSoundPort*> sharedPort{nullptr};
int asioPortUsers = 0;

}  // namespace

TASIOSoundPort* GetAsioPort() {
    TASIOSoundPort* port = sharedPort.load();
    if (port == nullptr) {
        port = new (std::nothrow) TASIOSoundPort;
        sharedPort.store(port);
    }
    return port;
}

TASIOSoundPort* FindAsioPort() { return sharedPort.load(); }

// Unpublished first, so a late callback finds no port while it is destroyed.
void ReleaseAsioPort() { delete sharedPort.exchange(nullptr); }

int AsioPortUsers() { return asioPortUsers; }

int GetDeviceCount() {
    TASIOSoundPort* port = GetAsioPort();
    return port == nullptr ? 0 : port->GetDeviceCount();
}

bool DeviceHasInputs(int index) {
    TASIOSoundPort* port = GetAsioPort();
    return port != nullptr && port->HasInputs(index);
}

bool DeviceHasOutputs(int index) {
    TASIOSoundPort* port = GetAsioPort();
    return port != nullptr && port->HasOutputs(index);
}

TSoundDeviceListing::TSoundDeviceListing() {
    // A port made now has just listed the devices.
    const bool made = FindAsioPort() == nullptr;
    port = GetAsioPort();
    if (port == nullptr) return;
    ++asioPortUsers;
    port->HoldTable(!made);
}

TSoundDeviceListing::~TSoundDeviceListing() {
    if (port == nullptr) return;
    port->ReleaseTable();
    if (--asioPortUsers <= 0) ReleaseAsioPort();
}

TSoundPort::TSoundPort(std::uint16_t portDirection, std::int32_t index)
    : direction(portDirection), deviceIndex(index) {}

TSoundPort::~TSoundPort() {
    if (asioPort == nullptr) return;
    asioPort = nullptr;
    if (--asioPortUsers <= 0) ReleaseAsioPort();
}

// Only a real attach is counted, so every counted port releases what it attached to.
void TSoundPort::AttachAsio() {
    asioPort = GetAsioPort();
    if (asioPort != nullptr) ++asioPortUsers;
}

void TSoundPort::Close() {
    if (asioPort != nullptr) asioPort->Close();
}

bool TSoundPort::SetFormat(const TWaveFormat& format) {
    return asioPort != nullptr && asioPort->SetFormat(format);
}

bool TSoundPort::Open(const TWaveFormat& format) {
    if (asioPort == nullptr) return false;
    const bool selected = asioPort->SelectDevice(deviceIndex, direction);
    asioPort->SetFormat(format);
    return selected;
}

bool TSoundPort::Record(TWaveData* target) { return asioPort != nullptr && asioPort->Record(target); }

bool TSoundPort::Start() { return asioPort != nullptr && asioPort->Start(); }

void TSoundPort::Stop() {
    if (asioPort != nullptr) asioPort->Stop();
}

bool TSoundPort::IsProductDevice() {
    return asioPort != nullptr && asioPort->IsProductDevice(deviceIndex);
}

TSoundInput::TSoundInput(std::int32_t index) : TSoundPort(kInput, index) { AttachAsio(); }
TSoundInput::~TSoundInput() = default;

TSoundOutput::TSoundOutput(std::int32_t index) : TSoundPort(kOutput, index) { AttachAsio(); }
TSoundOutput::~TSoundOutput() = default;
