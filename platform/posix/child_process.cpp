/*
 * Starts a program with posix_spawn in a process group of its own, its input taken from /dev/null
 * and its output and errors written to two files, and hands back an object that holds the child's
 * pid. The holder polls HasEnded, which reaps the child once and keeps its result for later calls;
 * from then on no signal goes to the pid. Destroying the object before an end was seen kills the
 * child and waits for it.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace platform {
namespace {

class PosixChild final : public ChildProcess {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}
    ~PosixChild() override {
        // Once the child is reaped, its pid may belong to another process, so it must not be
        // signalled or waited for.
        if (ended_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Waiting reaps the killed child so that no zombie stays behind; a wait cut short by a
        // signal is started again.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    bool HasEnded(int* status) override {
        if (!ended_) {
            int raw = 0;
            const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
            if (got != pid_) return false;
            ended_ = true;
            // An exit code is kept as it is (3 gives 3); death by a signal gives 128 plus its
            // number, so SIGKILL (9) gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 1;
        }
        *status = status_;
        return true;
    }
    void Interrupt(int signal) override {
        if (!ended_) ::kill(pid_, signal);
    }
    void Kill() override {
        if (!ended_) ::kill(pid_, SIGKILL);
    }
    int Id() const override { return static_cast<int>(pid_); }

private:
    pid_t pid_;
    bool ended_ = false;
    int status_ = 0;
};

// The spawn's attributes and file actions, released whatever happens.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const ChildProgram& program, std::string* error) {
    SpawnSetup setup;
    // Its own group; the requests to end with their default action and none blocked, whatever
    // this process does with them.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int held : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, held);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    constexpr int kFileFlags = O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, program.outputFile.c_str(), kFileFlags, 0600);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, program.errorFile.c_str(), kFileFlags, 0600);

    std::vector<std::string> words;
    words.push_back(program.program);
    words.insert(words.end(), program.arguments.begin(), program.arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must be complete before this loop and
    // stay unchanged until posix_spawn returns.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error number is the return value; errno is not the place to look.
    const int failed = ::posix_spawn(&pid, program.program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (failed != 0) {
        *error = program.program + ": " + std::strerror(failed);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid);
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

std::string OwnExecutablePath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace platform
