// ALSA capture devices as the host layer's ASIO drivers see them: the list of capture PCMs (one per
// card device, one per PCM that ALSA's device hints list) and one opened capture PCM. Every ALSA
// call of the program is here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sound::driver::alsa {

struct CaptureDevice {
    std::string pcmName;      // what snd_pcm_open takes: "hw:CARD=x,DEV=0", "trevalon"
    std::string description;  // the name the driver is listed under
    std::string usbId;        // a USB card's id ("vvvv:pppp"); empty for other cards and hints
    bool hinted = false;      // a PCM of ALSA's device hints, not a card's own device
    bool product = false;     // the product's device
    // The USB port the device is on: a USB card's USB device ("1-2.4", UsbPortOfCard), a PCM of
    // the configuration by its "port" field (the simulated station's units); empty otherwise.
    std::string usbPort = {};
};

// The cards' capture devices (the product's card named with the product's mark), then the PCMs of
// the device hints that capture, named by their description. Names are unique in the list, and
// the product's devices are marked (MarkProductDevices).
std::vector<CaptureDevice> ListCaptureDevices();

// The product is chosen by what it is, never by list order or a name that merely contains the
// mark: every capture device of a card with the product's USB id (product::kUsbId); only when no
// such card is there, the first hinted PCM whose description begins with the product's mark (the
// simulated device's plugin), and every further one of those that names its USB port (the
// simulated station's units, each paired with its unit by that port).
void MarkProductDevices(std::vector<CaptureDevice>* devices);

// The 24-bit sample containers taken from a card, in the order they are preferred.
enum class Container { kNone, kS24In3, kS24In4 };
// Bytes per sample of a container (0 for none).
std::uint32_t ContainerBytes(Container container);

struct Capabilities {
    Container container = Container::kNone;
    unsigned minChannels = 0;
    unsigned maxChannels = 0;
    std::uint32_t minPeriod = 0;  // frames
    std::uint32_t maxPeriod = 0;
};

// One capture PCM, opened without blocking on a device that another program holds. Not shared
// between threads: the owner's calls and a capture thread's reads take turns.
class CapturePcm {
public:
    // null with a negative errno in error when it cannot be opened (-EBUSY: another program).
    static std::unique_ptr<CapturePcm> Open(const std::string& name, int* error);
    ~CapturePcm();
    CapturePcm(const CapturePcm&) = delete;
    CapturePcm& operator=(const CapturePcm&) = delete;

    // What the device offers for interleaved 24-bit capture; false when it offers none of it.
    bool Probe(Capabilities* capabilities);
    bool CanRate(const Capabilities& capabilities, unsigned channels, unsigned rate);
    // Sets the stream up: periods of periodFrames (or the nearest the device has). 0 or -errno.
    int Configure(Container container, unsigned channels, unsigned rate, std::uint32_t periodFrames);
    // Prepares and starts the stream. 0 or -errno.
    int Start();
    // Waits up to waitMs wall-clock milliseconds for data, then reads up to frames (interleaved)
    // without blocking: the frames read (0: none yet), or -errno (-EPIPE: an overrun).
    long Read(void* buffer, std::uint32_t frames, int waitMs);
    // Recovers from an overrun or a suspension and starts again. 0 or -errno (the device is gone).
    int Recover(int error);
    void Drop();

private:
    explicit CapturePcm(void* pcm) : pcm_(pcm) {}
    void* pcm_;  // snd_pcm_t
};

// How often this process listed the capture devices and opened a capture PCM (for tests and
// benchmarks of what a press of "Measure Offset" costs).
unsigned DeviceListings();
std::vector<std::string> PcmsOpened();  // by name, in order

// The sound card a PCM uses: a card's PCM by its CARD argument, a PCM of the configuration by its
// "card" field; -1 when it names none.
int CardOfPcm(const std::string& pcmName);
// The program holding a card's capture PCM open, as the kernel tells it (the PCM's owner_pid in
// procRoot's asound files, its comm); empty when it does not tell.
std::string PcmOwner(const std::string& pcmName, const std::string& procRoot = "/proc");

// The USB port of a sound card: the kernel name of the USB device its interface sits on
// (sysRoot/class/sound/cardN/device is the USB interface, "1-2.4:1.0", its parent "1-2.4"), the
// same device as the unit's hidraw node; empty for a card that is not on USB.
std::string UsbPortOfCard(int card, const std::string& sysRoot = "/sys");

// A PCM of the configuration's "port" field; empty when it has none.
std::string PortOfPcm(const std::string& pcmName);

// ALSA's text for a negative errno.
std::string ErrorText(int error);

}  // namespace sound::driver::alsa
