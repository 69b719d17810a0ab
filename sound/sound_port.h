// The port objects the dialog holds. Every port forwards to the one process-wide ASIO port, which
// lives while at least one port is attached to it.
#pragma once

#include <cstdint>

#include "signal/wave_data.h"
#include "signal/wave_format.h"
#include "sound/asio_sound_port.h"
#include "sound/driver/registry.h"

class TSoundPort {
public:
    enum : std::uint16_t { kOutput = 1, kInput = 2 };

    virtual ~TSoundPort();
    TSoundPort(const TSoundPort&) = delete;
    TSoundPort& operator=(const TSoundPort&) = delete;

    virtual void Close();
    virtual void AttachAsio();

    bool SetFormat(const TWaveFormat& format);
    bool Open(const TWaveFormat& format);
    bool Record(TWaveData* target);
    bool Start();
    void Stop();
    bool IsProductDevice();

    std::uint16_t Direction() const { return direction; }
    std::int32_t DeviceIndex() const { return deviceIndex; }
    TASIOSoundPort* AsioPort() const { return asioPort; }

protected:
    TSoundPort(std::uint16_t direction, std::int32_t deviceIndex);

private:
    std::uint16_t direction;
    std::int32_t deviceIndex;
    TASIOSoundPort* asioPort = nullptr;
};

class TSoundInput : public TSoundPort {
public:
    explicit TSoundInput(std::int32_t deviceIndex);
    ~TSoundInput() override;
};

class TSoundOutput : public TSoundPort {
public:
    explicit TSoundOutput(std::int32_t deviceIndex);
    ~TSoundOutput() override;
};

// The sound devices listed once for one operator action: while it lives the shared port stays
// (it counts as a user) and its table stays as listed when it was made, so the action's searches
// and ports read that table instead of listing the devices again (each listing may open drivers),
// and what the drivers take from the desktop for the action (a card's reservation) is taken once.
class TSoundDeviceListing {
public:
    TSoundDeviceListing();
    ~TSoundDeviceListing();
    TSoundDeviceListing(const TSoundDeviceListing&) = delete;
    TSoundDeviceListing& operator=(const TSoundDeviceListing&) = delete;

private:
    // First: the drivers' use begins before the listing loads them, and ends after the port goes.
    sound::driver::DriverUseScope driverUse;
    TASIOSoundPort* port = nullptr;
};

// The shared ASIO port, created on first use (null when that failed); creating it does not count
// as a user.
TASIOSoundPort* GetAsioPort();
// The shared port if there is one, never creating it: what the driver's thread uses.
TASIOSoundPort* FindAsioPort();
void ReleaseAsioPort();
// Port objects attached to the shared port.
int AsioPortUsers();

int GetDeviceCount();
bool DeviceHasInputs(int index);
bool DeviceHasOutputs(int index);
