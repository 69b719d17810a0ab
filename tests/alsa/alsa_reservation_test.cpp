// The product's card held by a desktop sound server: "Measure Offset" asks for it through the
// device reservation on a private session bus, records from it, and gives it back; a holder that
// refuses is named in the box. The holders are stand-ins (reservation_holder.py) that keep the
// simulated device's lock, and so its PCM busy, for exactly as long as they own the reservation.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/utf16.h"
#include "sound/driver/alsa/card_reservation.h"
#include "tests/app/dialog_fixture.h"
#include "tests/support/capture.h"

extern char** environ;

namespace apptest {
namespace {

constexpr char16_t kProgramCaption[] = u"Trevalon-200 Calibration Utility";
constexpr int kCard = 7;
constexpr char kHolderName[] = "Stand-in Sound Server";

// A child process whose output is read line by line; ended (input closed, then terminated) when
// the object goes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Child() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    // Waits until the child has printed the line `count` times in all (not once it has ended).
    bool WaitForLine(const std::string& line, int count = 1) {
        testsupport::WaitPatiently([&] {
            Read();
            return Count(line) >= count || ended_;
        });
        return Count(line) >= count;
    }
    int Count(const std::string& line) const {
        int n = 0;
        for (std::size_t at = 0; (at = text_.find(line + "\n", at)) != std::string::npos; ++at)
            if (at == 0 || text_[at - 1] == '\n') ++n;
        return n;
    }
    void Read() {
        pollfd p{output_, POLLIN, 0};
        char buffer[512];
        while (poll(&p, 1, 20) > 0) {
            const ssize_t got = read(output_, buffer, sizeof buffer);
            ended_ = got <= 0;
            if (got <= 0) break;
            text_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    std::string FirstLine() {
        testsupport::WaitPatiently([&] {
            Read();
            return text_.find('\n') != std::string::npos || ended_;
        });
        return text_.substr(0, text_.find('\n'));
    }
    bool Started() const { return pid_ > 0; }
    // A stopped process takes no signal but SIGCONT and SIGKILL: it is let go on before it ends.
    void Pause() { kill(pid_, SIGSTOP); }
    void Resume() { kill(pid_, SIGCONT); }
    const std::string& Text() const { return text_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string text_;
    bool ended_ = false;
};

// A session bus address whose listener accepts every connection and never says a word, as a
// stale address or a hung daemon gives.
class SilentListener {
public:
    explicit SilentListener(const std::string& path) : path_(path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        unlink(path.c_str());
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0)
            return;
        accepting_ = std::thread([this] {
            while (!stop_.load()) {
                pollfd p{listener_, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) connections_.push_back(connection);
            }
        });
    }
    ~SilentListener() {
        stop_ = true;
        if (accepting_.joinable()) accepting_.join();
        for (int connection : connections_) close(connection);
        close(listener_);
        unlink(path_.c_str());
    }
    std::string Address() const { return "unix:path=" + path_; }

private:
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<int> connections_;  // the accepting thread's alone until it is joined
    std::thread accepting_;
};

class AlsaReservation : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        directory_ = testing::TempDir() + "reservation-" + std::to_string(getpid());
        ASSERT_EQ(system(("mkdir -p " + directory_).c_str()), 0);
        lock_ = directory_ + "/card.lock";
        UsePcm("");
        // Nothing of the machine's own session reaches the tests.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        DialogTest::TearDown();
        holder_.reset();
        bus_.reset();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("ALSA_CONFIG_PATH", (std::string(TREVALON_ALSA_PCMS) + "/none.conf").c_str(), 1);
    }

    // The simulated device stands for card kCard, as exclusive as a card's hw: device; settings
    // are further lines of its definition.
    void UsePcm(const std::string& settings) {
        // A file of its own each time: ALSA reads its configuration again when the files change.
        const std::string pcms = directory_ + "/held-" + std::to_string(++pcmFiles_) + ".conf";
        std::ofstream(pcms) << "pcm.trevalon_held {\n\ttype trevalon\n\tcard " << kCard
                            << "\n\tlock \"" << lock_ << "\"\n\toffsets [ 1234 -5678 ]\n\tnoise 0\n"
                            << "\tformats [ \"S32_LE\" ]\n" << settings
                            << "\thint.description \"XMOS USB Audio (simulated Trevalon-200, held)\"\n}\n";
        ASSERT_EQ(setenv("ALSA_CONFIG_PATH", (std::string(TREVALON_ALSA_TYPE_CONF) + ":" + pcms).c_str(), 1), 0);
    }
    void StartSessionBus() {
        bus_ = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus_->Started());
        const std::string address = bus_->FirstLine();
        ASSERT_FALSE(address.empty());
        ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1), 0);
    }
    // A stand-in sound server holding the card; answer is "release" or "refuse".
    Child& StartHolder(const char* answer, const std::string& name = kHolderName) {
        std::vector<std::string> argv{"/usr/bin/python3", TREVALON_RESERVATION_HOLDER, "--card",
                                      std::to_string(kCard), "--lock", lock_, "--answer", answer};
        // A name longer than a command line's argument may be goes through a file.
        const std::string nameFile = directory_ + "/application-name";
        std::ofstream(nameFile, std::ios::binary) << name;
        argv.insert(argv.end(), {"--application-file", nameFile});
        holder_ = std::make_unique<Child>(argv);
        EXPECT_TRUE(holder_->WaitForLine("holding"));
        return *holder_;
    }
    // Another program of higher priority asks whoever holds the card to release it: its answer.
    std::string AskForTheCard() {
        Child asker({"/usr/bin/python3", TREVALON_RESERVATION_HOLDER, "--card", std::to_string(kCard),
                     "--request"});
        return asker.FirstLine();
    }
    bool BoxShown(const std::u16string& text) const {
        for (const auto& box : boxes.Boxes())
            if (box.caption == kProgramCaption && box.text.find(text) != std::u16string::npos) return true;
        return false;
    }
    void ExpectRefusal(const std::u16string& text) {
        const std::size_t before = boxes.Boxes().size();
        ui.Type(IDC_OFFSET_LEFT, "7");
        ui.Type(IDC_OFFSET_RIGHT, "8");
        ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
        EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Measure Offset");
        EXPECT_FALSE(dialog->IsMeasuringOffset());
        EXPECT_EQ(Offsets(), "7 8");
        EXPECT_TRUE(BoxShown(text));
        EXPECT_EQ(boxes.Boxes().size(), before + 1);
    }

    // The bus steps' bounds are platform time: at the real rate, a loaded machine's bus daemon and
    // stand-ins (a Python start each) have the program's whole bounds, as on a desktop.
    testsupport::FastClock realRate_{1.0};
    std::string directory_;
    std::string lock_;
    int pcmFiles_ = 0;
    std::unique_ptr<Child> bus_;
    std::unique_ptr<Child> holder_;
};

// The holder releases the card when asked: the measurement records every sample as the device
// sent it, and once it ends the holder takes the card back.
TEST_F(AlsaReservation, AHolderThatReleasesLendsTheCardForTheMeasurement) {
    StartSessionBus();
    Child& holder = StartHolder("release");
    OpenDialog();
    Measure();
    EXPECT_EQ(Offsets(), "1234 -5678");
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(holder.WaitForLine("released"));
    EXPECT_TRUE(holder.WaitForLine("holding", 2));
    CloseDialog();
    holder.Read();
    EXPECT_EQ(holder.Count("busy although free"), 0) << holder.Text();
}

// Each press asks the holder once, however often the host loads the driver for it (to list it,
// to open it, after the rate is set), and gives the card back once; the holder takes it back
// after each press.
TEST_F(AlsaReservation, EachPressAsksTheHolderOnce) {
    StartSessionBus();
    Child& holder = StartHolder("release");
    OpenDialog();
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        Measure();
        EXPECT_EQ(Offsets(), "1234 -5678");
        EXPECT_TRUE(holder.WaitForLine("holding", press + 1));
        holder.Read();
        EXPECT_EQ(holder.Count("asked"), press) << holder.Text();
        EXPECT_EQ(holder.Count("released"), press) << holder.Text();
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

// While we record, a program of higher priority that asks for the card is told no, and the card
// stays ours (the recording is whole); it goes back only when the recording is done.
TEST_F(AlsaReservation, OurReservationRefusesToReleaseWhileRecording) {
    StartSessionBus();
    Child& holder = StartHolder("release");
    OpenDialog();
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    ASSERT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Abort...");
    EXPECT_EQ(AskForTheCard(), "answer no");
    ASSERT_TRUE(PumpPatiently([&] { return ui.Text(IDC_MEASURE_OFFSET) == "Measure"; }));
    EXPECT_EQ(Offsets(), "1234 -5678");
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(holder.WaitForLine("holding", 2));
}

// A card that opens but cannot record: the press says why, and the card goes back to the holder.
// One that offers no reads fails when the driver opens it, and goes back before the box says so
// (the failed driver stays loaded until the next press); one that refuses 48 kHz fails when the
// rate is set, and goes back when the press ends.
TEST_F(AlsaReservation, ACardThatCannotRecordGoesBack) {
    const struct {
        const char* settings;
        const char16_t* said;
        bool backByTheBox;
    } cases[] = {
        {"\tmmap_only true\n", u"sound device cannot be used: trevalon_held offers no interleaved 24-bit capture.", true},
        {"\trates [ 44100 ]\n", u"refused to stream at 48000 Hz", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        UsePcm(c.settings);
        StartSessionBus();
        Child& holder = StartHolder("release");
        OpenDialog();
        std::u16string shown;
        bool backAtTheBox = false;
        platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& box) {
            shown = box.text;
            if (c.backByTheBox) backAtTheBox = holder.WaitForLine("holding", 2);
            return platform::kIdOk;
        });
        ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
        EXPECT_FALSE(dialog->IsMeasuringOffset());
        EXPECT_NE(shown.find(c.said), std::u16string::npos) << platform::Utf16ToUtf8(shown);
        EXPECT_EQ(backAtTheBox, c.backByTheBox);
        EXPECT_TRUE(holder.WaitForLine("holding", 2)) << holder.Text();
        CloseDialog();
        ReleaseAsioPort();
        holder_.reset();
        bus_.reset();
    }
}

// A session bus that does not answer (its daemon stopped, or a listener that never speaks): the
// press ends within the bound with a box that says so, and nothing is recorded.
TEST_F(AlsaReservation, ASilentSessionBusRefusesTheCardInTime) {
    const std::u16string said = u"sound device cannot be used: trevalon_held cannot be reserved: "
                                u"the desktop's session bus does not answer.";
    // Connecting is the first step; the rest is room for a loaded machine.
    constexpr std::uint32_t kBoundMs = sound::driver::alsa::kBusConnectMs + 3000;
    OpenDialog();
    {
        SCOPED_TRACE("a stopped bus daemon");
        StartSessionBus();
        bus_->Pause();
        const std::uint32_t start = platform::GetTickCount();
        ExpectRefusal(said);
        EXPECT_LE(platform::GetTickCount() - start, kBoundMs);
        bus_->Resume();
    }
    {
        SCOPED_TRACE("a listener that never speaks");
        SilentListener silent(directory_ + "/silent-bus");
        ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", silent.Address().c_str(), 1), 0);
        const std::uint32_t start = platform::GetTickCount();
        ExpectRefusal(said);
        EXPECT_LE(platform::GetTickCount() - start, kBoundMs);
    }
}

// A holder's name is the holder's to choose: a megabyte of it, with escape sequences and line
// breaks, is shown cut short and without its control characters.
TEST_F(AlsaReservation, AHoldersNameIsShownCutAndClean) {
    StartSessionBus();
    StartHolder("refuse", "Stand-in\x1b]0;owned\x07\r\nServer " + std::string(1 << 20, 'x'));
    OpenDialog();
    ExpectRefusal(u"trevalon_held is held by Stand-in ]0;owned Server xxx");
    const std::u16string text = boxes.Boxes().back().text;
    EXPECT_LT(text.size(), 300u);
    EXPECT_NE(text.find(u"xxx..., which refuses to release it."), std::u16string::npos) << text.size();
    for (const char16_t c : text) EXPECT_GE(c, u' ');
}

// The holder keeps the card: nothing is recorded, and the box names the holder.
TEST_F(AlsaReservation, AHolderThatRefusesIsNamed) {
    StartSessionBus();
    Child& holder = StartHolder("refuse");
    OpenDialog();
    ExpectRefusal(u"sound device cannot be used: trevalon_held is held by Stand-in Sound Server, "
                  u"which refuses to release it.");
    holder.Read();
    EXPECT_EQ(holder.Count("released"), 0);
}

// A program that holds the card without any reservation, with and without a session bus: the
// device stays busy, and the box says so as it always did.
TEST_F(AlsaReservation, ABusyCardWithoutAReservingHolderIsBusy) {
    const int device = open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(device, 0);
    ASSERT_EQ(flock(device, LOCK_EX | LOCK_NB), 0);
    for (const bool withBus : {false, true}) {
        SCOPED_TRACE(withBus ? "a session bus" : "no session bus");
        if (withBus) StartSessionBus();
        OpenDialog();
        ExpectRefusal(u"sound device cannot be used: trevalon_held is busy: another program uses it.");
        CloseDialog();
    }
    close(device);
}

}  // namespace
}  // namespace apptest
