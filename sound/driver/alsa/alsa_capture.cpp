/*
 * Finds ALSA capture devices, names them for the host and drives one open capture PCM. Listing
 * joins the devices of each sound card with the PCMs hinted at by the ALSA configuration, then
 * makes their names distinct and marks the product's own. An opened PCM can be asked what it
 * supports; it has to be configured before it is started and read, and Recover takes a negative
 * error code and gets the stream running again. Further helpers trace a PCM name back to its card,
 * its USB port and the process holding it. The listing counter and the list of opened names are
 * shared by the whole process.
 */
#include "sound/driver/alsa/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "product/product.h"
#include "sound/driver/registry.h"

namespace sound::driver::alsa {
namespace {

// Counts calls of ListCaptureDevices, not devices; atomic, so it can be read without a lock.
std::atomic<unsigned> deviceListings{0};
// Guards pcmsOpened, which has to be held for reading as well because an append may move the
// strings.
std::mutex pcmsOpenedLock;
std::vector<std::string> pcmsOpened;

snd_pcm_t* Pcm(void* pcm) { return static_cast<snd_pcm_t*>(pcm); }

// The order is a preference: Probe keeps the first format the device accepts, so packed 3-byte
// samples win over 4-byte ones. The 4-byte container is requested as S32_LE, whose samples fill
// the whole word, and not as S24_LE, which leaves the top byte unused.
constexpr std::pair<Container, snd_pcm_format_t> kContainers[] = {
    {Container::kS24In3, SND_PCM_FORMAT_S24_3LE},
    {Container::kS24In4, SND_PCM_FORMAT_S32_LE},
};
// A capture buffer of this many periods: room for a capture thread that a busy machine lets wait.
constexpr unsigned kPeriodsPerBuffer = 16;
// More channels than this is no capture device the host takes.
constexpr unsigned kMaxChannels = 64;

// A container that is not in the table, such as kNone, gives SND_PCM_FORMAT_UNKNOWN.
snd_pcm_format_t FormatOf(Container container) {
    for (const auto& c : kContainers)
        if (c.first == container) return c.second;
    return SND_PCM_FORMAT_UNKNOWN;
}

// A file that is missing or cannot be read gives an empty string, which the callers take as "not
// there".
std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The card's USB id as "vvvv:pppp": from the driver's proc file, else from sysfs.
std::string UsbIdOfCard(int card) {
    const std::string number = std::to_string(card);
    std::string id = FirstLine("/proc/asound/card" + number + "/usbid");
    if (!id.empty()) return id;
    // "device" is a symbolic link to the USB interface, so the ".." after it leads to the USB
    // device's directory, where the id files are.
    const std::string device = "/sys/class/sound/card" + number + "/device/../";
    const std::string vendor = FirstLine(device + "idVendor");
    const std::string product = FirstLine(device + "idProduct");
    // Half an id is worth nothing: both parts must be present, or the result is empty.
    return vendor.empty() || product.empty() ? std::string() : vendor + ":" + product;
}

// Appends one entry for each PCM device of the card that can capture. Only the card's control
// interface is opened, never a PCM, so a device that is being recorded from elsewhere is still
// listed. A card that cannot be opened or described adds nothing.
void AddCardDevices(int card, std::vector<CaptureDevice>* devices) {
    snd_ctl_t* ctl = nullptr;
    const std::string hw = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, hw.c_str(), SND_CTL_NONBLOCK) < 0) return;
    // Both start as null so that the cleanup below can tell which allocation was made when the
    // other one failed.
    snd_ctl_card_info_t* cardInfo = nullptr;
    snd_pcm_info_t* pcmInfo = nullptr;
    if (snd_ctl_card_info_malloc(&cardInfo) == 0 && snd_pcm_info_malloc(&pcmInfo) == 0 &&
        snd_ctl_card_info(ctl, cardInfo) == 0) {
        const std::string id = snd_ctl_card_info_get_id(cardInfo);
        const std::string cardName = snd_ctl_card_info_get_name(cardInfo);
        std::string usbId = UsbIdOfCard(card);
        // The comparison with product::kUsbId is exact, so hexadecimal letters are brought to
        // lower case first.
        std::transform(usbId.begin(), usbId.end(), usbId.begin(), ::tolower);
        const bool isProduct = usbId == product::kUsbId;
        // The product's card is listed under the mark, as its ASIO driver is on Windows.
        int device = -1;
        // The device number goes in as the last one seen and comes out as the next; -1 asks for
        // the first and is also what marks the end.
        while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
            snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcmInfo, 0);
            snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
            // The query is for the capture stream, so a device that only plays fails here and is
            // passed over.
            if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;
            // The card is named by its id and not by its number, since numbers may change when
            // cards are plugged in another order.
            const std::string pcmName = "hw:CARD=" + id + ",DEV=" + std::to_string(device);
            const std::string name =
                isProduct ? std::string(product::kDriverNameMark) + " (" + product::kDeviceName + ", " + pcmName + ")"
                          : cardName + ": " + snd_pcm_info_get_name(pcmInfo) + " (" + pcmName + ")";
            devices->push_back({pcmName, name, usbId, false, false, UsbPortOfCard(card)});
        }
    }
    if (pcmInfo != nullptr) snd_pcm_info_free(pcmInfo);
    if (cardInfo != nullptr) snd_ctl_card_info_free(cardInfo);
    snd_ctl_close(ctl);
}

// A hint's description may take several lines ("Card, Device\nWhat it is").
std::string OneLine(std::string text) {
    // The replacement holds no line break, so each round removes one and the loop ends.
    for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, ", ");
    return text;
}

// Appends the capture PCMs that the ALSA configuration announces beyond the cards' own. They carry
// no USB id, are marked as hinted, and get their port from the configuration.
void AddHintedDevices(std::vector<CaptureDevice>* devices) {
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return;
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* description = snd_device_name_get_hint(*hint, "DESC");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        const std::string pcmName = name != nullptr ? name : "";
        // ALSA leaves IOID out when a PCM works in both directions, so a missing value counts as
        // capture too.
        const bool capture = direction == nullptr || std::string(direction) == "Input";
        // A card's own PCMs are listed with the card; "null" only makes silence.
        if (capture && !pcmName.empty() && pcmName != "null" &&
            pcmName.find("CARD=") == std::string::npos) {
            const std::string text = description != nullptr ? OneLine(description) : "";
            devices->push_back({pcmName, text.empty() ? pcmName : text, std::string(), true, false,
                                PortOfPcm(pcmName)});
        }
        // The hint strings are allocated for the caller; freeing a null one does nothing.
        std::free(name);
        std::free(description);
        std::free(direction);
    }
    snd_device_name_free_hint(hints);
}

}  // namespace

// Sets the product mark of every entry afresh. A real card with the product's USB id settles it,
// and hinted PCMs are then left unmarked. Without such a card, hinted PCMs whose description names
// the product are marked: the first one in any case, later ones only when they have a port. With
// three matches whose ports are "", "" and "1-2", the first and the third are marked.
void MarkProductDevices(std::vector<CaptureDevice>* devices) {
    bool productCard = false;
    for (CaptureDevice& device : *devices) {
        device.product = device.usbId == product::kUsbId;
        productCard = productCard || device.product;
    }
    if (productCard) return;
    bool first = true;
    for (CaptureDevice& device : *devices)
        if (device.hinted && NamesTheProduct(device.description) && (first || !device.usbPort.empty())) {
            device.product = true;
            first = false;
        }
}

// Cards come before hinted PCMs, so when two descriptions are equal the card's entry keeps its
// plain name and the hinted one gets its PCM name added.
std::vector<CaptureDevice> ListCaptureDevices() {
    ++deviceListings;
    std::vector<CaptureDevice> devices;
    // snd_card_next takes the last card number and gives the next; -1 starts the walk and ends it.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) AddCardDevices(card, &devices);
    AddHintedDevices(&devices);
    // The host finds a driver by its name: a name given twice names its PCM as well.
    for (std::size_t i = 0; i < devices.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (devices[j].description == devices[i].description) {
                // The first holder of a name is never changed, so a third entry of the same name
                // still matches it and gets its own suffix.
                devices[i].description += " (" + devices[i].pcmName + ")";
                break;
            }
    MarkProductDevices(&devices);
    return devices;
}

// kNone gives 0 bytes.
std::uint32_t ContainerBytes(Container container) {
    switch (container) {
        case Container::kS24In3: return 3;
        case Container::kS24In4: return 4;
        case Container::kNone: break;
    }
    return 0;
}

// Opens without blocking, so a busy device gives an error at once instead of waiting for its
// release. On failure the result is null and *error holds the negative ALSA code; on success
// *error is 0.
std::unique_ptr<CapturePcm> CapturePcm::Open(const std::string& name, int* error) {
    {
        std::lock_guard<std::mutex> lock(pcmsOpenedLock);
        // Noted before the attempt, so names that fail to open are in the list too.
        pcmsOpened.push_back(name);
    }
    snd_pcm_t* pcm = nullptr;
    const int result = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    *error = result < 0 ? result : 0;
    if (result < 0) return nullptr;
    return std::unique_ptr<CapturePcm>(new CapturePcm(pcm));
}

CapturePcm::~CapturePcm() { snd_pcm_close(Pcm(pcm_)); }

// Reads the limits from the full range of configurations with only interleaved access fixed;
// nothing is set on the device. *capabilities is written only when true is returned.
bool CapturePcm::Probe(Capabilities* capabilities) {
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    if (snd_pcm_hw_params_any(Pcm(pcm_), params) < 0 ||
        snd_pcm_hw_params_set_access(Pcm(pcm_), params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return false;
    Capabilities found;
    for (const auto& c : kContainers)
        if (found.container == Container::kNone &&
            snd_pcm_hw_params_test_format(Pcm(pcm_), params, c.second) == 0)
            found.container = c.first;
    if (found.container == Container::kNone) return false;
    snd_pcm_uframes_t minPeriod = 0, maxPeriod = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_channels_min(params, &found.minChannels) < 0 ||
        snd_pcm_hw_params_get_channels_max(params, &found.maxChannels) < 0 ||
        snd_pcm_hw_params_get_period_size_min(params, &minPeriod, &dir) < 0 ||
        snd_pcm_hw_params_get_period_size_max(params, &maxPeriod, &dir) < 0)
        return false;
    // The cap comes before the range check, so a device whose least channel count is above 64 is
    // refused, while one offering 2 to 128 is taken as 2 to 64.
    found.maxChannels = std::min(found.maxChannels, kMaxChannels);
    if (found.minChannels == 0 || found.minChannels > found.maxChannels) return false;
    // ALSA counts frames in unsigned long, 64 bits on many systems, so the values are limited
    // before they are narrowed.
    found.minPeriod = static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(minPeriod, UINT32_MAX));
    found.maxPeriod = static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(maxPeriod, UINT32_MAX));
    *capabilities = found;
    return true;
}

// Narrows a fresh parameter space by access, format and channels and then only tests the rate,
// with dir 0 for exactly this one. Nothing is installed on the device, so trying several rates in
// turn leaves no trace.
bool CapturePcm::CanRate(const Capabilities& capabilities, unsigned channels, unsigned rate) {
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    return snd_pcm_hw_params_any(Pcm(pcm_), params) >= 0 &&
           snd_pcm_hw_params_set_access(Pcm(pcm_), params, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
           snd_pcm_hw_params_set_format(Pcm(pcm_), params, FormatOf(capabilities.container)) >= 0 &&
           snd_pcm_hw_params_set_channels(Pcm(pcm_), params, channels) >= 0 &&
           snd_pcm_hw_params_test_rate(Pcm(pcm_), params, rate, 0) == 0;
}

// Each step runs only if the one before succeeded, so the first error is the one returned. Access,
// format, channels and rate must be met exactly, while period and buffer may be moved to the
// nearest size the device has.
int CapturePcm::Configure(Container container, unsigned channels, unsigned rate,
                          std::uint32_t periodFrames) {
    snd_pcm_t* pcm = Pcm(pcm_);
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    snd_pcm_uframes_t period = periodFrames;
    // Widened before multiplying. A period of 256 frames asks for a buffer of 4096.
    snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(periodFrames) * kPeriodsPerBuffer;
    int dir = 0;
    int error = snd_pcm_hw_params_any(pcm, params);
    if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (error >= 0) error = snd_pcm_hw_params_set_format(pcm, params, FormatOf(container));
    if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm, params, channels);
    // The exact rate: a device that resamples would not measure what the converter gives.
    if (error >= 0) error = snd_pcm_hw_params_set_rate_resample(pcm, params, 0);
    if (error >= 0) error = snd_pcm_hw_params_set_rate(pcm, params, rate, 0);
    if (error >= 0) error = snd_pcm_hw_params_set_period_size_near(pcm, params, &period, &dir);
    if (error >= 0) error = snd_pcm_hw_params_set_buffer_size_near(pcm, params, &buffer);
    if (error >= 0) error = snd_pcm_hw_params(pcm, params);
    if (error < 0) return error;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    error = snd_pcm_sw_params_current(pcm, sw);
    // Uses the period as the device granted it, not as requested, so that the wait in Read ends
    // when a whole period is there.
    if (error >= 0) error = snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if (error >= 0) error = snd_pcm_sw_params(pcm, sw);
    return error < 0 ? error : 0;
}

// The PCM must be configured first. A capture stream needs the explicit start, as Read waits for
// frames before it reads and so would not set it going.
int CapturePcm::Start() {
    int error = snd_pcm_prepare(Pcm(pcm_));
    if (error >= 0) error = snd_pcm_start(Pcm(pcm_));
    return error < 0 ? error : 0;
}

// Gives the frames read, which may be fewer than asked for, 0 when none came within waitMs, or a
// negative ALSA code such as -EPIPE after an overrun.
long CapturePcm::Read(void* buffer, std::uint32_t frames, int waitMs) {
    const int ready = snd_pcm_wait(Pcm(pcm_), waitMs);
    if (ready < 0) return ready;
    if (ready == 0) return 0;
    const snd_pcm_sframes_t read = snd_pcm_readi(Pcm(pcm_), buffer, frames);
    // The PCM is non-blocking, so a wake-up without frames to fetch is reported like a timeout and
    // not as an error.
    if (read == -EAGAIN) return 0;
    return static_cast<long>(read);
}

// snd_pcm_recover deals with interruption, overrun and suspend and hands other errors back
// unchanged; its last argument keeps it from printing messages.
int CapturePcm::Recover(int error) {
    int result = snd_pcm_recover(Pcm(pcm_), error, 1);
    // A capture stream stays prepared after the recovery until it is started again.
    if (result >= 0 && snd_pcm_state(Pcm(pcm_)) == SND_PCM_STATE_PREPARED) result = snd_pcm_start(Pcm(pcm_));
    return result < 0 ? result : 0;
}

// Stops at once and discards frames not yet read; Start prepares the PCM again.
void CapturePcm::Drop() { snd_pcm_drop(Pcm(pcm_)); }

unsigned DeviceListings() { return deviceListings.load(); }
// Returns a copy made under the lock, so the caller can go through it while other threads open
// PCMs.
std::vector<std::string> PcmsOpened() {
    std::lock_guard<std::mutex> lock(pcmsOpenedLock);
    return pcmsOpened;
}

std::string ErrorText(int error) { return snd_strerror(error); }

namespace {

// A PCM name's argument ("hw:CARD=x,DEV=0" has CARD x); empty when it has none.
std::string Argument(const std::string& pcmName, const std::string& key) {
    const std::size_t colon = pcmName.find(':');
    if (colon == std::string::npos) return {};
    // The added commas let the first and last arguments match like the others, and keep a key from
    // matching the end of a longer one. For DEV in "hw:CARD=x,DEV=0" the text is ",CARD=x,DEV=0,":
    // the match is at 7, the value begins at 7 + 3 + 2 = 12 and ends before the comma at 13,
    // giving "0".
    const std::string args = "," + pcmName.substr(colon + 1) + ",";
    const std::size_t at = args.find("," + key + "=");
    if (at == std::string::npos) return {};
    const std::size_t begin = at + key.size() + 2;
    return args.substr(begin, args.find(',', begin) - begin);
}

// Also limits the length to two digits, which keeps std::stoi in CardOfPcm within range.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 2 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Gives the card number, or -1 when none is found. CARD may be a number or a card id, and ALSA's
// negative codes for an unknown id are folded into -1.
int CardOfPcm(const std::string& pcmName) {
    const std::string card = Argument(pcmName, "CARD");
    if (AllDigits(card)) return std::stoi(card);
    if (!card.empty()) return std::max(snd_card_get_index(card.c_str()), -1);
    // A PCM of the configuration that stands for a card says which (the simulated device's).
    snd_config_t* top = nullptr;
    // Takes a counted reference to the configuration, which keeps the tree alive during the search
    // and has to be given back on every path after this.
    if (snd_config_update_ref(&top) < 0) return -1;
    snd_config_t* node = nullptr;
    long number = -1;
    if (snd_config_search(top, ("pcm." + pcmName + ".card").c_str(), &node) < 0 ||
        snd_config_get_integer(node, &number) < 0)
        number = -1;
    snd_config_unref(top);
    return static_cast<int>(number);
}

// Resolves the card's device link and takes the name of the directory above the interface as the
// port, such as "1-2.4". A card that is not on USB gives an empty string.
std::string UsbPortOfCard(int card, const std::string& sysRoot) {
    const std::string link = sysRoot + "/class/sound/card" + std::to_string(card) + "/device";
    char* resolved = ::realpath(link.c_str(), nullptr);
    if (resolved == nullptr) return {};
    const std::string interfaceDir = resolved;
    std::free(resolved);
    const std::size_t slash = interfaceDir.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    // A USB interface is named after its device: "1-2.4:1.0" under "1-2.4".
    const std::string interfaceName = interfaceDir.substr(slash + 1);
    const std::string deviceDir = interfaceDir.substr(0, slash);
    const std::string deviceName = deviceDir.substr(deviceDir.rfind('/') + 1);
    // For the device "1-2.4" the first six characters of the interface name must be "1-2.4:".
    if (interfaceName.compare(0, deviceName.size() + 1, deviceName + ":") != 0) return {};
    if (FirstLine(deviceDir + "/idVendor").empty()) return {};
    return deviceName;
}

std::string PortOfPcm(const std::string& pcmName) {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0) return {};
    snd_config_t* node = nullptr;
    const char* text = nullptr;
    std::string port;
    if (snd_config_search(top, ("pcm." + pcmName + ".port").c_str(), &node) == 0 &&
        snd_config_get_string(node, &text) == 0 && text != nullptr)
        port = text;
    // The text belongs to the configuration tree, so it is copied into port before the reference
    // is dropped.
    snd_config_unref(top);
    return port;
}

// Gives the command name of the process that has the capture PCM open, read from the status file
// of its first subdevice, or an empty string when there is no such line, card or process.
std::string PcmOwner(const std::string& pcmName, const std::string& procRoot) {
    const int card = CardOfPcm(pcmName);
    const std::string device = Argument(pcmName, "DEV");
    if (card < 0) return {};
    const std::string status = procRoot + "/asound/card" + std::to_string(card) + "/pcm" +
                               (AllDigits(device) ? device : "0") + "c/sub0/status";
    std::ifstream file(status);
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t colon = line.find(':');
        // rfind from position 0 matches only at the start of the line.
        if (line.rfind("owner_pid", 0) != 0 || colon == std::string::npos) continue;
        const std::size_t begin = line.find_first_not_of(" \t", colon + 1);
        const std::string pid = begin == std::string::npos ? "" : line.substr(begin);
        // The value becomes part of a path, so anything but digits is refused.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
        return FirstLine(procRoot + "/" + pid + "/comm");
    }
    return {};
}

}  // namespace sound::driver::alsa
