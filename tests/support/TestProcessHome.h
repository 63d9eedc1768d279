// A home, a temporary folder and a runtime folder of the test process's own: what the tests and
// the programs they start write there (adb's key and log, GTK's settings, caches) is shared with no
// other test and never reaches the user's home. They lie in one fresh folder under the system's
// temporary folder rather than in the build tree, whose depth would make the paths of the sockets
// that programs open in them (umockdev's) too long.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

class TestProcessHome {
public:
    // argv as main got it: a death test's child keeps the folders of the process that started it.
    explicit TestProcessHome(char** argv) {
        for (char** a = argv; *a; ++a)
            if (std::strncmp(*a, "--gtest_internal_run_death_test", 31) == 0) return;
        const char* tmp = std::getenv("TMPDIR");
        struct stat st;
        std::string pattern = tmp && *tmp && stat(tmp, &st) == 0 && S_ISDIR(st.st_mode) ? tmp : "/tmp";
        pattern += "/zelk-test.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror(pattern.c_str());
            std::exit(1);
        }
        path_ = pattern;
        owner_ = getpid();
        Set("HOME", "home");
        Set("TMPDIR", "tmp");
        Set("XDG_RUNTIME_DIR", "run");
        // Left unset they all lead into the home above.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "ANDROID_SDK_HOME", "ANDROID_USER_HOME", "ANDROID_EMULATOR_HOME",
                                 "ANDROID_PREFS_ROOT", "ANDROID_AVD_HOME", "ADB_VENDOR_KEYS",
                                 // The user's adb server, device and session bus are none of the tests'.
                                 "ANDROID_ADB_SERVER_PORT", "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_SERIAL",
                                 "DBUS_SESSION_BUS_ADDRESS"})
            unsetenv(name);
    }
    // Removed unless a test failed (then it may hold the programs' own logs); never by a forked child.
    ~TestProcessHome() {
        if (path_.empty() || getpid() != owner_) return;
        if (::testing::UnitTest::GetInstance()->Failed()) {
            std::printf("Home and temporary folder of this run kept: %s\n", path_.c_str());
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TestProcessHome(const TestProcessHome&) = delete;
    TestProcessHome& operator=(const TestProcessHome&) = delete;

private:
    void Set(const char* name, const char* folder) {
        const std::string path = path_ + "/" + folder;
        if (mkdir(path.c_str(), 0700) != 0 || setenv(name, path.c_str(), 1) != 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }

    std::string path_;
    pid_t owner_ = 0;
};
