// Another program run beside this one: started with its output going to files, looked at without
// waiting, passed a request to end, or ended at once. What trevalon-cal's workers run on (one
// process per unit, so a crash or a hang stays with its unit).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

struct ChildProgram {
    std::string program;                 // the executable's path (UTF-8)
    std::vector<std::string> arguments;  // without the program's name (UTF-8)
    std::string outputFile;              // its standard output (created or emptied)
    std::string errorFile;               // its standard error (created or emptied)
};

class ChildProcess {
public:
    // Starts the program with this process's environment, its standard input from the null
    // device, in a process group of its own: a terminal's Ctrl-C reaches this process only, which
    // passes it on (Interrupt), so each child gets each request once. Null with *error on failure.
    // Windows: CREATE_NEW_PROCESS_GROUP; the child sees a request as Ctrl-Break.
    static std::unique_ptr<ChildProcess> Start(const ChildProgram& program, std::string* error);
    // A child still running is ended at once and its end collected: none outlives its owner's
    // wish to stop waiting.
    virtual ~ChildProcess() = default;

    // True once it has ended, with *status its exit status (128 + N when ended by signal N; on
    // Windows the exit code). Never waits.
    virtual bool HasEnded(int* status) = 0;
    // Passes a request to end on: the signal (SIGINT, SIGTERM, SIGHUP); on Windows a Ctrl-Break
    // to its group, whatever the signal.
    virtual void Interrupt(int signal) = 0;
    // Ends it at once (SIGKILL; TerminateProcess).
    virtual void Kill() = 0;
    virtual int Id() const = 0;
};

// This process's id, as the system shows it.
int CurrentProcessId();

// The path of this program's own executable (UTF-8); "" when the system does not say.
std::string OwnExecutablePath();

}  // namespace platform
