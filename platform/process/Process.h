// Child processes: spawn with captured output, wait, stop from another thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// Splits a command line into argv by the Windows C-runtime rules (quotes, backslashes before a
// quote, "" inside quotes). Every word follows the argument rules; for a whole command line the
// first word is the program.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// One value as one word of a command line, read back whole and byte for byte by
// SplitCommandLine: between double quotes, each quote escaped and the backslashes before a quote
// or before the closing quote doubled.
std::string QuoteArgument(const std::string& value);
std::wstring QuoteArgument(const std::wstring& value);
// The value as it is where SplitCommandLine reads it back as one word (not empty, no blank, tab
// or quote), otherwise QuoteArgument of it.
std::string CommandLineWord(const std::string& value);
std::wstring CommandLineWord(const std::wstring& value);

// Lets one thread stop the child process that another thread is running. A thread that may be
// stopped installs its signal with SetThreadStopSignal; RunCaptured on that thread registers its
// child, and RequestStop kills the child's process group (and makes later runs fail at once).
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    void RequestStop();
    bool StopRequested() const;
    // Waits up to realMs real milliseconds; returns at once, true, when a stop is requested.
    bool WaitForStop(double realMs) const;

    struct State;
    std::shared_ptr<State> state;
};
void SetThreadStopSignal(std::shared_ptr<StopSignal> signal);  // null removes it
std::shared_ptr<StopSignal> ThreadStopSignal();

// The time limit of every child that the calling thread runs without a limit of its own
// (RunRequest::timeoutMs 0). 0: none, the default.
void SetThreadTimeLimit(uint32_t milliseconds);
uint32_t ThreadTimeLimit();
// Gives the calling thread that limit for the scope's lifetime, then the earlier one again.
class ThreadTimeLimitScope {
public:
    explicit ThreadTimeLimitScope(uint32_t milliseconds) : previous_(ThreadTimeLimit()) {
        SetThreadTimeLimit(milliseconds);
    }
    ~ThreadTimeLimitScope() { SetThreadTimeLimit(previous_); }
    ThreadTimeLimitScope(const ThreadTimeLimitScope&) = delete;
    ThreadTimeLimitScope& operator=(const ThreadTimeLimitScope&) = delete;

private:
    uint32_t previous_;
};

// Follows a child's output to tell whether it ends waiting: its last line that holds more than
// blanks is a wait line, a tool's notice that it waits for something. A wait line begins with the
// prefix; its wait text runs on to the end text (or is the prefix alone when the end text is
// empty), and nothing but blanks follows it. A line that is still only the start of the prefix
// leaves the verdict of the line before it. Fed piece by piece, it follows any amount of output
// in constant room. An empty prefix never waits.
class WaitLineScan {
public:
    explicit WaitLineScan(std::string prefix, std::string end = std::string())
        : prefix_(std::move(prefix)), end_(std::move(end)) { NewLine(); }
    void Add(const char* bytes, size_t size);
    bool Waiting() const { return waiting_; }
    // The waits begun so far: how often the output turned to a wait line from anything else. A
    // wait that ends and a new one that begins within one piece count as two.
    uint64_t WaitsBegun() const { return waitsBegun_; }

private:
    void NewLine();
    void Decide(bool waiting);

    std::string prefix_, end_;
    size_t column_ = 0;         // bytes of the current line so far
    bool waitLine_ = true;      // the line may still be a wait line
    bool ended_ = false;        // its wait text is complete
    std::string tail_;          // the last bytes of the line, to find the end text
    bool lineHasText_ = false;
    bool waiting_ = false;
    uint64_t waitsBegun_ = 0;
};
bool OutputEndsWaiting(const std::string& output, const std::string& prefix, const std::string& end = std::string());

// The wait rule of every child with captured output that the calling thread runs: while a child's
// output ends waiting (WaitLineScan with the prefix and end), the wait is timed from the moment
// its wait line was read; a wait that lasts limitMs real milliseconds stops the child as at its
// time limit (kWaitTimeout, its process group killed). The time spent waiting does not count
// against the child's time limit; the time it works does, all of it, however often it waits.
// An empty prefix or 0 ms: none, the default.
struct WaitRule {
    std::string prefix;
    uint32_t limitMs = 0;
    std::string end;  // the text that ends a wait line's wait text
};
void SetThreadWaitRule(WaitRule rule);
WaitRule ThreadWaitRule();
// The limits of one running child, on real milliseconds: the time it works counts against
// limitMs, all of it; each of its waits (WaitLineScan) counts against waitLimitMs from the moment
// its wait line was read, and not against limitMs. 0: no such limit.
class ChildLimits {
public:
    ChildLimits(uint64_t startMs, uint64_t limitMs, uint64_t waitLimitMs)
        : limitMs_(limitMs), waitLimitMs_(waitLimitMs), workSinceMs_(startMs) {}
    // What a read of the child's output at nowMs left the scan saying.
    void Read(uint64_t nowMs, uint64_t waitsBegun, bool waiting);
    // When the child is to be stopped; 0: never.
    uint64_t StopAtMs() const;
    bool Waiting() const { return waiting_; }

private:
    uint64_t limitMs_, waitLimitMs_;
    uint64_t workedMs_ = 0;     // work before workSinceMs_
    uint64_t workSinceMs_;      // while working: since when
    uint64_t waitSinceMs_ = 0;  // while waiting: since when
    uint64_t waitsBegun_ = 0;
    bool waiting_ = false;
};
// The wait limit (ms) that stopped the calling thread's last child; 0 when that child was not
// stopped for waiting.
uint32_t LastRunWaitStopMs();

struct RunRequest {
    std::string program;                 // path, used exactly (no search path)
    std::vector<std::string> argv;       // argv[0] included
    std::string workDir;                 // empty: the current directory
    uint32_t timeoutMs = 0;              // 0: the thread's limit (SetThreadTimeLimit), if any
    size_t keepBytes = 102400;           // output beyond this is read and dropped
    // Sees every byte of the output as it is read, also beyond keepBytes.
    std::function<void(const char* bytes, size_t size)> onOutput;
    bool capture = true;                 // false: the child writes to our stdout and stderr
    bool quiet = false;                  // with capture false: its output goes to /dev/null
    bool wait = true;                    // false: return once started (reaped later), code 0
};

struct RunResult {
    bool ok = false;        // the child ran to its end (output taken)
    uint32_t code = 0;      // Errors.h code of the failing step: kWaitTimeout, kErrorCancelled, ...
    std::string output;     // stdout and stderr merged, at most keepBytes
    int exitStatus = 0;     // ok: the child's exit status, or 128 + the signal that ended it
};

// Spawns the child (posix_spawn, close-on-exec pipes, own process group), reads its output while
// it runs and returns once it has exited, even if a grandchild still holds the pipe. When the
// time limit passes, or the thread's wait rule stops it, the child's process group is killed and the
// call returns (kWaitTimeout); the child is reaped at once, or soon after by a reaper thread.
RunResult RunCaptured(const RunRequest& request);

}  // namespace plat
