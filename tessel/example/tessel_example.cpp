// tessel-example: lists the Trevalon-200's HID control interfaces, connects to the first one,
// prints the product name, the unit's serial number and whether the firmware runs, reads and sets
// the pin word, shows the GPIO and ADC values, writes, reads back and verifies a word in the
// calibration memory through raw SPI transfers; then talks to the DSP module: prints its boot
// monitor's version, product, DSP and memory, lists its file table, uploads a file (with a
// progress bar) and verifies its checksum; and closes.
//
//   tessel-example [FILE]             use the devices present (or the simulated device when the
//                                     environment variable TESSEL_SIMULATE is set); with FILE,
//                                     also upload FILE into the module's first file
//   tessel-example --simulate [FILE]  the same as running it with TESSEL_SIMULATE=1
//   tessel-example --list             only list every HID interface of the vendor (on Linux its
//                                     hidraw nodes too)
//
// It uses only the library's header and the C++ standard library, so it builds against the
// installed library alone:  c++ tessel_example.cpp $(pkg-config --cflags --libs tessel)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tessel/tessel.h>

namespace {

constexpr uint32_t kTableCapacity = 256;
constexpr uint32_t kSerialCapacity = 127;  // a USB serial number's longest and the terminator

// The calibration memory behind SPI target 2 and its commands.
constexpr uint16_t kMemoryTarget = 2;
constexpr uint16_t kMemoryParamA = 3;
constexpr uint16_t kShortCommandParamB = 10;  // one-byte commands
constexpr uint16_t kLongCommandParamB = 25;
constexpr uint8_t kMemoryRead = 0x03;
constexpr uint8_t kMemoryWriteEnable = 0x06;
constexpr uint8_t kMemoryWrite = 0x02;
constexpr uint8_t kMemoryReadStatus = 0x05;
constexpr uint8_t kWriteInProgress = 0x01;
constexpr int kStatusPollLimit = 100;
// A spare word of the memory: the calibration values live at 42 and 50.
constexpr uint8_t kScratchAddress = 0x80;

// The library's texts are UTF-16; the terminal's are UTF-8.
std::string Text(const char16_t* text) {
    std::string utf8;
    for (; text != nullptr && *text != 0; ++text) {
        char32_t c = *text;
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (*++text - 0xDC00);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// A file name for the module: its ASCII characters as they are, anything else as '_'.
std::u16string AsciiName(const std::string& name) {
    std::u16string text;
    for (unsigned char c : name) text += c < 0x80 ? static_cast<char16_t>(c) : u'_';
    return text;
}

void PrintLastError(const char* what) {
    const uint32_t error = TesselGetLastError();
    std::printf("%s failed (last error %u: %s)\n", what, static_cast<unsigned>(error), GetErrorText(error));
}

void PrintSerialNumber() {
    char16_t serial[kSerialCapacity] = {};
    if (GetSerialNumberString(serial, kSerialCapacity))
        std::printf("Serial number: %s\n", Text(serial).c_str());
    else
        std::printf("Serial number: (none, last error %u)\n", static_cast<unsigned>(TesselGetLastError()));
}

bool Transfer(const char* step, const std::vector<uint8_t>& tx, uint8_t* rx, uint32_t rxLength) {
    const uint16_t paramB = tx.size() == 1 ? kShortCommandParamB : kLongCommandParamB;
    const int32_t ok = WriteSPIEx(kMemoryTarget, 0, 0, kMemoryParamA, paramB, tx.data(),
                                  static_cast<uint32_t>(tx.size()), rx, rxLength);
    std::printf("  %-24s", step);
    for (uint8_t byte : tx) std::printf(" %02X", byte);
    if (rxLength != 0) {
        std::printf("  ->");
        for (uint32_t i = 0; i < rxLength; ++i) std::printf(" %02X", rx[i]);
    }
    std::printf("  %s\n", ok ? "ok" : "failed");
    if (!ok) PrintLastError(step);
    return ok != 0;
}

bool MemoryRoundTrip() {
    const uint8_t value[4] = {0x5A, 0xA5, 0x12, 0x34};
    std::printf("Calibration memory, word at 0x%02X:\n", kScratchAddress);
    uint8_t none[1] = {};
    if (!Transfer("write enable", {kMemoryWriteEnable}, none, 0)) return false;
    if (!Transfer("write", {kMemoryWrite, kScratchAddress, value[0], value[1], value[2], value[3]}, none, 0))
        return false;
    uint8_t status = kWriteInProgress;
    for (int poll = 0; (status & kWriteInProgress) != 0; ++poll) {
        if (poll == kStatusPollLimit || !Transfer("read status", {kMemoryReadStatus}, &status, 1)) {
            std::printf("The memory stayed busy.\n");
            return false;
        }
    }
    uint8_t back[4] = {};
    if (!Transfer("read", {kMemoryRead, kScratchAddress}, back, 4)) return false;
    const bool same = std::memcmp(back, value, sizeof value) == 0;
    std::printf("Read back %s the word written.\n", same ? "matches" : "DIFFERS from");
    return same;
}

bool PinsAndSignals() {
    const uint16_t before = GetPIN();
    if (TesselGetLastError() != 0) {
        PrintLastError("Reading the pin word");
        return false;
    }
    std::printf("Pin word: %04X\n", before);
    const uint16_t wanted = static_cast<uint16_t>(before ^ 0x0001);
    if (!SetPIN(0xFFFF, wanted)) {
        PrintLastError("Setting the pin word");
        return false;
    }
    const uint16_t after = GetPIN();
    std::printf("Pin word set to %04X, reads back %04X\n", wanted, after);
    std::printf("GPIO in: %04X\n", GetGPIOIn());
    for (uint32_t channel = 0; channel < 4; ++channel)
        std::printf("ADC %u: %u\n", static_cast<unsigned>(channel), GetADCIn(channel));
    return after == wanted;
}

// Every HID interface of the vendor, whatever its product, without opening any.
int List() {
    std::vector<HIDDeviceEntry> table(kTableCapacity);
    const uint32_t found =
        EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_ANY_PRODUCT, table.data(), kTableCapacity);
    std::printf("HID interfaces of vendor %04X: %u\n", TESSEL_VENDOR_ID, static_cast<unsigned>(found));
    for (uint32_t i = 0; i < found && i < kTableCapacity; ++i) {
        uint16_t vid = 0, pid = 0, mi = 0;
        ParseDeviceName(table[i].path, &vid, &pid, &mi);
        std::printf("  %04X:%04X mi_%02X  %s%s\n", vid, pid, mi, Text(table[i].path).c_str(),
                    pid == TESSEL_PRODUCT_ID ? "  (Trevalon-200)" : "");
    }
    return found != 0 ? 0 : 1;
}

// ---- The DSP module -----------------------------------------------------------------------------

// The module's SPI target and busy line as documented (the library's defaults).
constexpr uint16_t kModuleTarget = 2;
constexpr uint16_t kModuleBusyMask = 0x0002;
constexpr uint32_t kSectorSize = 4096;
constexpr int32_t kUploadIndex = 0;
constexpr int16_t kDataType = 0;
constexpr uint32_t kUploadStart = 0x100000;
constexpr std::size_t kMaxUpload = 1u << 20;
constexpr int kBarWidth = 40;

// A variant date: days since 30 December 1899, the time of day as the fraction.
std::string DateText(double date) {
    if (date <= 0 || date >= 2958466.0) return "-";  // up to the year 9999
    const long days = static_cast<long>(date);
    const long second = std::min(std::lround((date - days) * 86400.0), 86399L);
    // The civil date of a day count, in 400-year eras from 1 March of the year 0; day 0 of the
    // variant dates is day 693899 of that count.
    const long z = days + 693899;
    const long era = z / 146097;
    const long dayOfEra = z - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long monthIndex = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(second / 3600),
                  static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
    return text;
}

void ListFiles() {
    std::printf("File table:\n  %-3s %-5s %-24s %-19s %-19s %9s %s\n", "#", "type", "name", "created",
                "modified", "space", "checksum");
    for (int32_t i = 0; i < BootLoader_MaxFiles(); ++i) {
        uint16_t type = 0;
        uint32_t start = 0, end = 0, used = 0;
        char16_t name[TESSEL_FILE_NAME_LENGTH] = {};
        double created = 0, modified = 0;
        if (!BootLoader_GetFileDesc(i, &type, &start, &end, &used, name, TESSEL_FILE_NAME_LENGTH, &created,
                                    &modified) || end <= start)
            continue;
        std::printf("  %-3d %-5s %-24s %-19s %-19s %9u %04X\n", static_cast<int>(i),
                    Text(BootLoader_GetTypeName(static_cast<int16_t>(type))).c_str(), Text(name).c_str(),
                    DateText(created).c_str(), DateText(modified).c_str(), static_cast<unsigned>(end - start),
                    BootLoader_GetFileChecksum(i));
    }
}

uint32_t TESSEL_CALL ShowProgress(uint32_t percent, uint32_t /*value*/) {
    const int filled = static_cast<int>(percent) * kBarWidth / 100;
    std::printf("\r  [%s%s] %3u%%", std::string(filled, '#').c_str(), std::string(kBarWidth - filled, ' ').c_str(),
                static_cast<unsigned>(percent));
    std::fflush(stdout);
    return 0;
}

bool Upload(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        std::printf("Cannot read %s\n", path.c_str());
        return false;
    }
    if (data.size() > kMaxUpload) {
        std::printf("%s is larger than %u bytes.\n", path.c_str(), static_cast<unsigned>(kMaxUpload));
        return false;
    }
    const std::string base = path.substr(path.find_last_of("/\\") + 1);
    const std::u16string name = AsciiName(base);
    const uint32_t sectors = std::max<uint32_t>(1, static_cast<uint32_t>((data.size() + kSectorSize - 1) / kSectorSize));
    std::printf("Uploading %s (%u bytes) into file %d:\n", base.c_str(), static_cast<unsigned>(data.size()),
                static_cast<int>(kUploadIndex));
    const int32_t sent = BootLoader_Send(kUploadIndex, kDataType, kUploadStart, kUploadStart + sectors * kSectorSize,
                                         name.c_str(), data.data(), static_cast<uint32_t>(data.size()), 0,
                                         ShowProgress, 0);
    std::printf("\n");
    if (!sent) {
        PrintLastError("The upload");
        return false;
    }
    const uint16_t local = BootLoader_ComputeFileChecksum(data.data(), static_cast<uint32_t>(data.size()));
    const uint16_t module = BootLoader_GetFileChecksum(kUploadIndex);
    std::printf("Checksum: module %04X, file %04X: %s\n", module, local, module == local ? "verified" : "DIFFERENT");
    return module == local;
}

bool DspModule(const char* uploadPath) {
    if (!BootLoader_Init(kModuleTarget, kModuleBusyMask)) {
        PrintLastError("Reaching the DSP module");
        return false;
    }
    std::printf("DSP module: boot monitor %s, product %s, DSP %s, memory %u bytes\n", Text(BootLoader_GetVersion()).c_str(),
                Text(BootLoader_GetProduct()).c_str(), Text(BootLoader_GetDSP()).c_str(),
                static_cast<unsigned>(BootLoader_GetMemory()));
    ListFiles();
    if (uploadPath == nullptr) return true;
    const bool uploaded = Upload(uploadPath);
    ListFiles();
    return uploaded;
}

int Run(const char* uploadPath) {
    std::vector<HIDDeviceEntry> table(kTableCapacity);
    const uint32_t found =
        EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, table.data(), kTableCapacity);
    std::printf("Interfaces of %04X:%04X found: %u\n", TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID,
                static_cast<unsigned>(found));
    for (uint32_t i = 0; i < found && i < kTableCapacity; ++i) {
        uint16_t vid = 0, pid = 0, mi = 0;
        const char16_t* instance = ParseDeviceName(table[i].path, &vid, &pid, &mi);
        std::printf("  [%u] interface %u, mi_%02X, instance %s\n      %s\n",
                    static_cast<unsigned>(table[i].matchIndex),
                    static_cast<unsigned>(table[i].interfaceIndex), mi,
                    instance != nullptr ? Text(instance).c_str() : "(none)",
                    Text(table[i].path).c_str());
    }
    if (found == 0) {
        std::printf("No Trevalon-200 found.\n");
        return 1;
    }
    if (!InitializeHIDUSBPacket(&table[0])) {
        PrintLastError("Opening the connection");
        return 1;
    }
    // The connection is usable as soon as the open returns.
    std::printf("Connected: %s\n", IsOnline() ? "online" : "offline");
    int result = 0;
    {
        uint8_t record[TESSEL_PRODUCT_NAME_RECORD_SIZE] = {};
        GetProductNameStruct(record);
        char name[TESSEL_PRODUCT_NAME_RECORD_SIZE - TESSEL_PRODUCT_NAME_OFFSET + 1] = {};
        std::memcpy(name, record + TESSEL_PRODUCT_NAME_OFFSET, sizeof name - 1);
        std::printf("Product name: %s\n", name[0] != 0 ? name : "(no answer)");
        PrintSerialNumber();
        std::printf("Firmware running: %s\n", IsDeviceInitialized() ? "yes" : "no");
        if (!PinsAndSignals()) result = 1;
        if (!MemoryRoundTrip()) result = 1;
        if (!DspModule(uploadPath)) result = 1;
    }
    DestroyHIDUSBPacket();
    std::printf("Closed.\n");
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) return List();
    // --simulate is the library's own switch, TESSEL_SIMULATE, set before the first enumeration.
    const bool simulate = argc > 1 && std::strcmp(argv[1], "--simulate") == 0;
    if (simulate) {
        static char simulate[] = "TESSEL_SIMULATE=1";
        putenv(simulate);
        std::printf("Using the library's simulated Trevalon-200 (TESSEL_SIMULATE=1).\n");
    }
    const int firstFile = simulate ? 2 : 1;
    return Run(argc > firstFile ? argv[firstFile] : nullptr);
}
