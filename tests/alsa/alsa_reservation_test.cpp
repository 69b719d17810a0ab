// The product's card held by a desktop sound server: "Measure Offset" asks for it through the
// device reservation on a private session bus, records from it, and gives it back; a holder that
// refuses is named in the box. The holders are stand-ins (reservation_holder.py) that keep the
// simulated device's lock, and so its PCM busy, for exactly as long as they own the reservation.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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
    const std::string& Text() const { return text_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string text_;
    bool ended_ = false;
};

class AlsaReservation : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        directory_ = testing::TempDir() + "reservation-" + std::to_string(getpid());
        ASSERT_EQ(system(("mkdir -p " + directory_).c_str()), 0);
        lock_ = directory_ + "/card.lock";
        // The simulated device stands for card kCard, as exclusive as a card's hw: device.
        const std::string pcms = directory_ + "/held.conf";
        std::ofstream(pcms) << "pcm.trevalon_held {\n\ttype trevalon\n\tcard " << kCard
                            << "\n\tlock \"" << lock_ << "\"\n\toffsets [ 1234 -5678 ]\n\tnoise 0\n"
                            << "\tformats [ \"S32_LE\" ]\n"
                            << "\thint.description \"XMOS USB Audio (simulated Trevalon-200, held)\"\n}\n";
        ASSERT_EQ(setenv("ALSA_CONFIG_PATH", (std::string(TREVALON_ALSA_TYPE_CONF) + ":" + pcms).c_str(), 1), 0);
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

    void StartSessionBus() {
        bus_ = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus_->Started());
        const std::string address = bus_->FirstLine();
        ASSERT_FALSE(address.empty());
        ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1), 0);
    }
    // A stand-in sound server holding the card; answer is "release" or "refuse".
    Child& StartHolder(const char* answer) {
        holder_ = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/python3", TREVALON_RESERVATION_HOLDER, "--card", std::to_string(kCard),
            "--application", kHolderName, "--lock", lock_, "--answer", answer});
        EXPECT_TRUE(holder_->WaitForLine("holding"));
        return *holder_;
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

    std::string directory_;
    std::string lock_;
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
