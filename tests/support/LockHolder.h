// Another process that holds a lock (flock) on a file, as a second station in the middle of a
// save or a backup tool would: from its start until it is ended, or for holdMs when that is not 0.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

class LockHolder {
public:
    // operation: LOCK_SH or LOCK_EX.
    LockHolder(const std::string& file, int operation, unsigned holdMs = 0) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Only calls that are safe in the child of a process with threads.
            close(ready[0]);
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || flock(fd, operation) != 0) _exit(1);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            if (holdMs == 0)
                for (;;) pause();
            const struct timespec hold = {time_t(holdMs / 1000), long(holdMs % 1000) * 1000000L};
            nanosleep(&hold, nullptr);
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        held_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~LockHolder() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // The lock is held (until then the constructor waited).
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};
