// The result-check workers against a fake device behind a fake adb (Google/adb of a test program
// directory), with the station clock sped up.
#include "KivThreadCheckResult.h"

#include "Clock.h"
#include "EnvironmentValue.h"
#include "Internet.h"
#include "KivDevice.h"
#include "KivLog.h"
#include "KivModels.h"
#include "AdbCommander.h"
#include "KivSharedServices.h"
#include "Paths.h"
#include "ProcessHelpers.h"
#include "Text.h"
#include "WorkerStation.h"
#include "ProbeRedirect.h"
#include "TestDir.h"
#include "FakeServers.h"
#include "InternetAgent.h"
#include "SpeedUpWhen.h"
#include "ThreadCount.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The serial that the device under the test's adb reports through "device/serial"; it differs from
// the record key "SER1", so tests can tell which of the two serials a command or report used.
constexpr char kDetected[] = "DET1";
// A fifteen-digit IMEI that tests write into the helper, property or telephony files; it then
// appears in log texts, log names and upload queries.
constexpr char kImei[] = "357123456789012";
// A report model of each flow's companion package, and one that is on no list.
constexpr wchar_t kArmModel[] = L"ZK500KL";
constexpr wchar_t kScriptModel[] = L"ZK450CG";
constexpr wchar_t kOtherModel[] = L"NOTAMODEL";

// Reads the whole file as bytes through its stream buffer. A file that does not open yields an
// empty string, because no characters are inserted.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent directories first, so nested paths such as "device/prop/<name>" can be
// written in one call. An existing file is truncated and replaced.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Stands in for the worker before the check: it waits until its successor cancels it.
class WaitingPredecessor : public KivDeviceWorker {
public:
    // The flag is held through a shared pointer, so the test can read it after this thread has
    // ended.
    WaitingPredecessor(KivDevice* device, KivSlot slot, std::shared_ptr<std::atomic<bool>> cancelled)
        : KivDeviceWorker(device, slot), cancelled(std::move(cancelled)) {}
    // Polls TestDestroy every 10 ms and sets the flag only once it returns true. A true flag
    // therefore shows that the check asked this worker to stop.
    void Steps() override {
        while (!TestDestroy())
            SleepMilliseconds(10);
        *cancelled = true;
    }
    // Set to true only when the thread leaves Steps after a stop request.
    std::shared_ptr<std::atomic<bool>> cancelled;
};

// The slot that the running job occupies before each flow's check; RunCheck launches the waiting
// predecessor there. The return after the switch covers values outside the three flows.
KivSlot PredecessorSlot(KivCheckFlow flow) {
    switch (flow) {
    case KivCheckFlow::Recovery: return KivSlot::Wipe;
    case KivCheckFlow::Fastboot: return KivSlot::Fastboot;
    case KivCheckFlow::Script: return KivSlot::Script;
    }
    return KivSlot::Wipe;
}

// The record state that each flow's check starts from. Tests compare against it to show that a
// check left the record untouched.
uint32_t StateBefore(KivCheckFlow flow) {
    switch (flow) {
    case KivCheckFlow::Recovery: return DEV_WIPE_LEFT;
    case KivCheckFlow::Fastboot: return DEV_FASTBOOT_FLASHING;
    case KivCheckFlow::Script: return DEV_SCRIPT_WAIT_REBOOT;
    }
    return 0;
}

// Creates the check worker that matches the flow. It returns nullptr only for a value outside the
// three flows.
KivCheckResultWorker* MakeCheck(KivCheckFlow flow, KivDevice* device) {
    switch (flow) {
    case KivCheckFlow::Recovery: return new KivThreadCheckResult(device);
    case KivCheckFlow::Fastboot: return new KivThreadCheckResultForIntel(device);
    case KivCheckFlow::Script: return new KivThreadCheckResultForScript(device);
    }
    return nullptr;
}

// The labels that SCOPED_TRACE uses when a test loops over the flows.
const char* FlowName(KivCheckFlow flow) {
    switch (flow) {
    case KivCheckFlow::Recovery: return "recovery";
    case KivCheckFlow::Fastboot: return "fastboot";
    case KivCheckFlow::Script: return "script";
    }
    return "";
}

// The flows that tests loop over, one pass per flow.
constexpr KivCheckFlow kFlows[] = {KivCheckFlow::Recovery, KivCheckFlow::Fastboot, KivCheckFlow::Script};

class CheckWorkers : public ::testing::Test {
protected:
    // Builds a program directory whose "Google" folder holds the adb script and a "device" folder
    // that the script reads. The thread count is taken before any worker exists, so TearDown can
    // wait until it returns to that value.
    void SetUp() override {
        // An empty path would make every write below relative to the process's working directory.
        ASSERT_FALSE(dir.path().empty());
        threadsBefore = ThreadCount();
        root = dir.path();
        google = root / "Google";
        dev = google / "device";
        fs::create_directories(dev);
        // copy_file throws if the target exists, so this relies on a fresh TestDir for each test.
        fs::copy_file(fs::path(ZELK_FIXTURES_DIR) / "adb" / "fake_android.sh", google / "adb");
        Write(dev / "serial", kDetected);
        Write(dev / "prop" / "ro.build.display.id", "ZK_V1.0.2");
        fs::create_directories(root / "tmp");
        // TMPDIR points into the test tree, so tests can check that "tmp" is empty again after an
        // exported package file has been deleted.
        tmpdir.Set((root / "tmp").string());
        fs::create_directories(root / "results");
        previousDir = fs::current_path();
        fs::current_path(root);  // where the OS-version report looks for its file
        // Writes "0" to the report file, which disables the OS-version report until a test enables
        // it for a model.
        ReportOsVersionFor(L"");
        plat::SetProgramDirForTesting(plat::WideFromNarrow(root.string()));
        plat::SetConnectedStateForTesting(false);
        // The station clock runs 400 times faster, so waits counted in seconds, such as the
        // 300-second default limit, pass quickly.
        plat::SetTimeScaleForTesting(400);
        // Adb must be started before NewStation, because the rebuilt station is handed this
        // commander.
        adb = std::make_unique<RYL::CAdbCommander>(nullptr, nullptr);
        ASSERT_TRUE(adb->Start(true));
        // The station first made by the member initializer has no adb. NewStation replaces it with
        // one bound to the started commander and removes any calls.log.
        NewStation();
        KivDevice::SetStopWaitForTesting(20000);

        // Defaults for every test: nothing is uploaded, kept or reported. The 300-second limit
        // appears in failure texts as "300 seconds timeout".
        SettingsData values;
        values.UploadResult = false;
        values.SaveXmlLog = false;
        values.Tavio = false;
        values.ResultPath = plat::WideFromNarrow((root / "results").string());
        values.Timeout.IntoAndroidTimeout = 300;
        station->settings.Assign(values);
    }
    // Waits until the worker threads have gone, so that none of them still uses the station or adb
    // when those are destroyed. The global test hooks are then reset in reverse order.
    void TearDown() override {
        WaitForThreadCount(threadsBefore);  // wx's own end of the worker threads
        station.reset();
        adb.reset();
        plat::SetTimeScaleForTesting(1);
        plat::ClearHostRedirectsForTesting();
        plat::SetExtraCaFileForTesting("");
        plat::SetConnectedStateForTesting(std::nullopt);
        plat::SetProgramDirForTesting(L"");
        fs::current_path(previousDir);
        tmpdir.Restore();
    }

    // "Extra/Get_OS_version.txt" enabled for the model (an empty model: disabled).
    void ReportOsVersionFor(const std::wstring& model) {
        // When enabled, the file holds "1", the report host and the model followed by a comma,
        // each on a CRLF line. WithoutReportsTheVersionReadPasses redirects that host to a local
        // server.
        if (model.empty())
            Write(root / "Extra" / "Get_OS_version.txt", "0\n");
        else
            Write(root / "Extra" / "Get_OS_version.txt", "1\r\nreport.invalid\r\n" + plat::NarrowFromWide(model) + ",\r\n");
    }

    // Starts from a copy of the current settings, so the result path and other fields set in SetUp
    // are kept. Only the four given values change.
    void Configure(bool upload, bool saveLog, bool tavio, uint32_t intoAndroid = 300) {
        SettingsData values = station->settings.Copy();
        values.UploadResult = upload;
        values.SaveXmlLog = saveLog;
        values.Tavio = tavio;
        values.Timeout.IntoAndroidTimeout = intoAndroid;
        station->settings.Assign(values);
    }

    // A record in the state before its check, its row showing a running job.
    std::unique_ptr<KivDevice> MakeRecord(KivCheckFlow flow, const wchar_t* model, bool wipe) {
        // Every record uses the key "SER1". Its state is the one before the flow's check, and its
        // detected serial is set below, so commands are expected to go to "DET1" while the log tag
        // and the XML SSN use "SER1".
        auto device = std::make_unique<KivDevice>("SER1", "1", "1", StateBefore(flow));
        device->model = model;
        device->wipe = wipe;
        device->detectedSerial = kDetected;
        // The row always starts as a recovery flash, whatever the flow;
        // AnEmptyPredecessorSlotLeavesEverythingAlone expects it to read "Installing".
        station->AddRow("SER1", DEV_RECOVERY_FLASHING);
        return device;
    }

    // Starts the predecessor (unless none), then the check, and waits for the check's end.
    // The check worker is handed to inspect before it runs.
    bool RunCheck(KivCheckFlow flow, KivDevice& device, bool withPredecessor = true,
                  std::function<void(KivCheckResultWorker&)> before = nullptr) {
        // A fresh flag for each run, so a test reads the state of its own predecessor.
        predecessorCancelled = std::make_shared<std::atomic<bool>>(false);
        if (withPredecessor) {
            auto* predecessor = new WaitingPredecessor(&device, PredecessorSlot(flow), predecessorCancelled);
            // A failed launch returns false, which the callers turn into a failed ASSERT_TRUE.
            if (predecessor->Launch() != wxTHREAD_NO_ERROR)
                return false;
        }
        KivCheckResultWorker* worker = MakeCheck(flow, &device);
        // The hook runs before Launch, so it can capture the control and start a helper thread
        // before the check does anything.
        if (before)
            before(*worker);
        // The control is a shared pointer taken before Launch. The test then waits on it without
        // touching the worker after it has started.
        const auto control = worker->control();
        if (worker->Launch() != wxTHREAD_NO_ERROR)
            return false;
        // Blocks until the check's thread has ended, so every assertion after RunCheck sees the
        // final state, log and call record.
        control->WaitEnded();
        return true;
    }

    // Every adb call, its arguments each as one text.
    std::vector<std::vector<std::string>> Calls() const {
        // Each line of calls.log is one adb call with each argument followed by '\037'. For
        // example, "devices\037" becomes {"devices"}. Text after the last separator is never
        // pushed, and a missing log gives no calls.
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(google / "calls.log");
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> args;
            std::string arg;
            for (char c : line) {
                if (c == '\037') {
                    args.push_back(arg);
                    arg.clear();
                } else {
                    arg += c;
                }
            }
            calls.push_back(args);
        }
        return calls;
    }
    // The device commands (after "-s SERIAL") that contain the text.
    int CountCalls(const std::string& text) const {
        // Joins each call's arguments with a space after each one, then counts calls (not
        // occurrences) that contain the text. {"-s","DET1","uninstall","com.zelk.phoneinfo"}
        // becomes "-s DET1 uninstall com.zelk.phoneinfo ". This is why " install " with its spaces
        // does not match "uninstall".
        int n = 0;
        for (const auto& call : Calls()) {
            std::string joined;
            for (const std::string& arg : call)
                joined += arg + " ";
            if (joined.find(text) != std::string::npos)
                ++n;
        }
        return n;
    }

    std::vector<std::wstring> Texts() const { return station->LogTexts(); }
    // The log record with the text; a default record when there is none.
    LoggedRecord LogOf(const std::wstring& text) const {
        for (const LoggedRecord& record : station->Log())
            if (record.text == text)
                return record;
        // Fields in the order text, code, level, tag; the empty text makes Logged false for any
        // non-empty text that is missing from the log.
        return {L"", 0xFFFFFFFF, -1, L"(none)"};
    }
    // Compares the found record's text, because LogOf returns a record with empty text when
    // nothing matches.
    bool Logged(const std::wstring& text) const { return LogOf(text).text == text; }

    // A fresh station (log, rows) with the same settings, and no adb calls recorded.
    void NewStation() {
        // The settings are copied before the old station goes, because Assign on the new station
        // needs them.
        const SettingsData values = station->settings.Copy();
        station.reset();
        station = std::make_unique<WorkerStation>(adb.get());
        station->settings.Assign(values);
        // Removing the call log makes Calls and CountCalls start from zero for the next check.
        fs::remove(google / "calls.log");
    }

    // Declared first, so it is built before every path and torn down after the members that use
    // it.
    TestDir dir;
    // Keeps wx initialized while the fixture lives, which the worker threads and their Launch
    // calls require.
    wxInitializer wx;
    std::unique_ptr<RYL::CAdbCommander> adb;
    // Replaced in SetUp by NewStation with a station bound to adb; this first one exists only so
    // NewStation has settings to copy.
    std::unique_ptr<WorkerStation> station = std::make_unique<WorkerStation>();
    fs::path root, google, dev, previousDir;
    // Saves TMPDIR; SetUp points it into the test tree and TearDown restores it.
    EnvironmentValue tmpdir{"TMPDIR"};
    std::shared_ptr<std::atomic<bool>> predecessorCancelled;
    size_t threadsBefore = 0;
};

// Without a predecessor in the slot, each flow's check is expected to change nothing: same state,
// empty log, row unchanged and not a single adb call.
TEST_F(CheckWorkers, AnEmptyPredecessorSlotLeavesEverythingAlone) {
    for (KivCheckFlow flow : kFlows) {
        SCOPED_TRACE(FlowName(flow));
        NewStation();
        auto device = MakeRecord(flow, kArmModel, true);
        // false: no predecessor is launched, so the slot stays empty.
        ASSERT_TRUE(RunCheck(flow, *device, false));
        EXPECT_EQ(device->state, StateBefore(flow));
        EXPECT_TRUE(station->Log().empty());
        EXPECT_EQ(station->Row("SER1").state, "Installing");
        EXPECT_TRUE(Calls().empty());
    }
}

// The detected serial below is refused before any version read. The predecessor is still stopped,
// and the failure carries ERR_INVALID_ID and the record key as its tag.
TEST_F(CheckWorkers, AMadeUpSerialFailsAtOnce) {
    auto device = MakeRecord(KivCheckFlow::Script, kScriptModel, true);
    device->detectedSerial = "5&2A3B&0&1";
    ASSERT_TRUE(RunCheck(KivCheckFlow::Script, *device));
    EXPECT_TRUE(*predecessorCancelled);
    EXPECT_EQ(device->state, DEV_FAIL);
    const std::wstring text =
        L"Check device serial number failure(The detected device serial number \"5&2A3B&0&1\" is invalid)";
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Check device serial number ...", text}));
    EXPECT_EQ(LogOf(text).code, uint32_t(ERR_INVALID_ID));
    EXPECT_EQ(LogOf(text).level, LOG_LEVEL_ERROR);
    EXPECT_EQ(LogOf(text).tag, L"SER1");
    EXPECT_EQ(station->Row("SER1").state, "Fail");
    EXPECT_EQ(station->Row("SER1").description, text);
    // No row is left counted as busy after the failure.
    EXPECT_EQ(station->BusyCount(), 0);
}

// A job that reports nothing passes after the version read, whatever the settings say; the
// fastboot and script checks report the OS version first.
TEST_F(CheckWorkers, WithoutReportsTheVersionReadPasses) {
    // A model with no report entry that is wiped, and a companion model that is not wiped; neither
    // is expected to read an IMEI.
    struct Case {
        const wchar_t* model;
        bool wipe;
    } cases[] = {{kOtherModel, true}, {kArmModel, false}};
    // Every report setting is on, yet both cases are expected to pass right after the version
    // read.
    Configure(true, true, true);
    // Connected, so that the OS-version report looks for the device and uploads its version; the
    // service does not store it, which ends the report without a box. The request's limits keep
    // real time here.
    plat::SetConnectedStateForTesting(true);
    plat::SetTimeScaleForTesting(1);
    TestDir serverDir;
    // The local server answers for the report host named in the report file.
    fakes::ReplyServer server(serverDir.path(), 0, {"report.invalid"});
    ASSERT_TRUE(server.ok());
    // Every request gets this reply, which the report does not accept as stored.
    server.Reply(200, "NOT STORED");
    // Connections to the report host on port 443 go to the server's loopback port, and its CA file
    // makes the TLS handshake succeed.
    plat::RedirectHostForTesting(L"report.invalid", 443, server.port());
    plat::SetExtraCaFileForTesting(server.caFile());
    // The server keeps the requests of every pass, so the expected count grows across the loop. It
    // is 2 after the two fastboot cases and 4 after the two script cases; recovery passes add
    // none.
    size_t reports = 0;
    for (KivCheckFlow flow : kFlows) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(FlowName(flow)) + " " + plat::NarrowFromWide(c.model));
            NewStation();
            // Enables the report for the model under test, so the report runs in both cases of
            // every flow.
            ReportOsVersionFor(c.model);
            auto device = MakeRecord(flow, c.model, c.wipe);
            ASSERT_TRUE(RunCheck(flow, *device));

            EXPECT_EQ(device->state, DEV_PASS);
            std::vector<std::wstring> expected = {L"Check device serial number ...",
                                                  L"Waiting for reading software version ...",
                                                  L"Read software version ZK_V1.0.2"};
            expected.push_back(L"Flash image successfully (DET1)");
            EXPECT_EQ(Texts(), expected);

            EXPECT_EQ(station->Row("SER1").state, "Pass");
            EXPECT_EQ(station->BusyCount(), 0);
            EXPECT_EQ(CountCalls("persist.radio.device.imei"), 0) << "no IMEI read";
            // The fastboot and script checks ran the OS-version report for the serial the device is
            // detected under now (not the record's serial from before the flash): adb lists it at once.
            int listings = 0;
            // Counts only calls whose sole argument is "devices", the listing that the OS-version
            // report makes.
            for (const auto& call : Calls())
                listings += call == std::vector<std::string>{"devices"};
            EXPECT_EQ(listings, flow == KivCheckFlow::Recovery ? 0 : 1);
            if (flow != KivCheckFlow::Recovery) {
                const std::vector<std::string> requests = server.requests();
                ASSERT_EQ(requests.size(), ++reports);
                // The upload carries the detected serial and an empty original version.
                EXPECT_EQ(requests.back(),
                          "/remote/RemoteConnection?action=upload_os_ver&serial_no=DET1&org_os_version=");
            }
            for (const auto& call : Calls()) {
                // Only calls that start with "-s" and have a command after the serial are checked;
                // "devices" is skipped.
                if (call.size() > 2 && call[0] == "-s") {
                    EXPECT_EQ(call[1], kDetected) << "every device command goes to the detected serial";
                }
            }
        }
    }
}

TEST_F(CheckWorkers, TheVersionReadWaitsForAndroid) {
    // With a count of 3 in "offline" and a limit that is never reached, the check is expected to
    // read the version four times and then pass.
    Write(dev / "offline", "3");
    Configure(false, false, false, 100000);  // a limit that the four tries always keep within
    auto device = MakeRecord(KivCheckFlow::Recovery, kOtherModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device));
    EXPECT_EQ(device->state, DEV_PASS);
    EXPECT_EQ(CountCalls("getprop ro.build.display.id"), 4);
}

// The device never comes back, and the 5-second limit appears in the failure text together with
// the last adb error. The row's description takes the same text.
TEST_F(CheckWorkers, AVersionThatNeverComesFailsAfterTheLimit) {
    Write(dev / "offline", "1000000");
    Configure(false, false, false, 5);
    auto device = MakeRecord(KivCheckFlow::Fastboot, kOtherModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Fastboot, *device));
    EXPECT_EQ(device->state, DEV_FAIL);
    const std::wstring text = L"Read software version failure(5 seconds timeout, ADB Error: device 'DET1' not found)";
    EXPECT_EQ(Texts().back(), text);
    EXPECT_EQ(LogOf(text).code, 1627u);
    EXPECT_EQ(station->Row("SER1").description, text);
}

// The fastboot check takes no version that holds "error"; the others take any.
TEST_F(CheckWorkers, OnlyTheFastbootCheckRefusesAnErrorVersion) {
    // The version value holds "error", which only the fastboot check refuses.
    Write(dev / "prop" / "ro.build.display.id", "getprop: error 5");
    Configure(false, false, false, 5);
    for (KivCheckFlow flow : kFlows) {
        SCOPED_TRACE(FlowName(flow));
        NewStation();
        auto device = MakeRecord(flow, kOtherModel, true);
        ASSERT_TRUE(RunCheck(flow, *device));
        if (flow == KivCheckFlow::Fastboot) {
            EXPECT_EQ(device->state, DEV_FAIL);
            EXPECT_EQ(Texts().back(), L"Read software version failure(5 seconds timeout, getprop: error 5)");
            // Each refused read waits like a failed one before the next.
            EXPECT_LE(CountCalls("getprop ro.build.display.id"), 4);
        } else {
            EXPECT_EQ(device->state, DEV_PASS);
            // The other checks accept the value on the first read.
            EXPECT_EQ(CountCalls("getprop ro.build.display.id"), 1);
        }
    }
}

TEST_F(CheckWorkers, ACancelDuringTheVersionWaitIsAUserAbort) {
    Write(dev / "offline", "1000000");
    // Less speed-up than SetUp's 400, so the version wait lasts long enough in real time for the
    // canceller below to act inside it.
    plat::SetTimeScaleForTesting(20);  // long enough to be cancelled inside the waits
    auto device = MakeRecord(KivCheckFlow::Recovery, kOtherModel, true);
    std::shared_ptr<KivWorkerControl> control;
    std::thread canceller;
    // The hook captures the control and starts a thread that polls calls.log every 5 ms until the
    // first version read, then cancels. The check is therefore cancelled while it waits.
    ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device, true, [&](KivCheckResultWorker& worker) {
        control = worker.control();
        canceller = std::thread([this, control] {
            while (CountCalls("getprop ro.build.display.id") < 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            control->Cancel();
        });
    }));
    // Joined after RunCheck has returned; the thread ended as soon as it had cancelled.
    canceller.join();
    EXPECT_EQ(device->state, DEV_FAIL);
    const std::wstring text = L"Read software version failure(User abort)";
    EXPECT_EQ(Texts().back(), text);
    EXPECT_EQ(LogOf(text).code, uint32_t(ERR_USER_ABORT));
}

// A companion model with no XML log and no Tavio report has nothing that needs an IMEI. No helper
// run and no property read are expected.
TEST_F(CheckWorkers, AReportModelWithNothingToReportReadsNoImei) {
    auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device));
    EXPECT_EQ(device->state, DEV_PASS);
    EXPECT_EQ(CountCalls("PhoneInfoTest"), 0);
    EXPECT_EQ(CountCalls("persist.radio.device.imei"), 0);
    EXPECT_EQ(Texts().back(), L"Flash image successfully (DET1)");
}

// The XML log when it is kept: the helper that the device carries answers first.
TEST_F(CheckWorkers, TheDevicesHelperGivesTheImeiForTheKeptLog) {
    // The helper file sits under the device's "fs" tree at data/data/PhoneInfoTest, so running
    // /data/data/PhoneInfoTest answers. No package is expected to be installed.
    Write(dev / "fs" / "data" / "data" / "PhoneInfoTest", std::string(kImei) + "\r\n");
    Configure(false, true, false);
    auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device));
    EXPECT_EQ(device->state, DEV_PASS);
    const std::vector<std::wstring> texts = Texts();
    // The last five log texts: the version, the IMEI steps, the log generation and the pass.
    const std::vector<std::wstring> tail(texts.end() - 5, texts.end());
    EXPECT_EQ(tail, (std::vector<std::wstring>{L"Read software version ZK_V1.0.2", L"Reading IMEI ...",
                                               L"Read IMEI 357123456789012", L"Generate xml log ...",
                                               L"Flash image successfully (DET1)"}));
    EXPECT_EQ(CountCalls(" install "), 0);
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(root / "results"))
        logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    // rfind with position 0 tests that the name starts with the prefix; the name then continues
    // with a time stamp.
    EXPECT_EQ(logs[0].filename().string().rfind("ZELK_357123456789012_", 0), 0u) << logs[0];
    EXPECT_EQ(logs[0].extension(), ".xml");
    const std::string xml = ReadAll(logs[0]);
    // The XML's SSN is the record key, not the detected serial.
    EXPECT_NE(xml.find("<SSN>SER1</SSN>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<ESN>357123456789012</ESN>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<SOFTWARE_VER>ZK_V1.0.2</SOFTWARE_VER>"), std::string::npos) << xml;
}

TEST_F(CheckWorkers, TheImeiPropertyAnswersWhenTheHelperIsMissing) {
    // Only the property holds the IMEI. The helper's "not found" is logged as an error before the
    // property answers.
    Write(dev / "prop" / "persist.radio.device.imei", kImei);
    Configure(false, true, false);
    auto device = MakeRecord(KivCheckFlow::Fastboot, kArmModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Fastboot, *device));
    EXPECT_EQ(device->state, DEV_PASS);
    EXPECT_TRUE(Logged(L"Read IMEI 357123456789012"));
    const LoggedRecord helper = LogOf(L"Read IMEI: /system/bin/sh: /data/data/PhoneInfoTest: not found");
    EXPECT_EQ(helper.code, uint32_t(ERR_IMEI_NOT_FOUND)) << "the helper's failure is logged";
    EXPECT_EQ(helper.level, LOG_LEVEL_ERROR);
    EXPECT_EQ(helper.tag, L"SER1");
}

// A property that holds no IMEI ("unknown", a short number) is refused, which is logged, and the
// next route answers.
TEST_F(CheckWorkers, AnImeiPropertyThatIsNoImeiIsRefused) {
    // Each value is refused: a word, eight digits and a single digit. The companion route then
    // gives ...013, a number that differs from the property, so the test can tell which route
    // answered.
    for (const char* value : {"unknown", "35712345", "0"}) {
        SCOPED_TRACE(value);
        NewStation();
        Write(dev / "prop" / "persist.radio.device.imei", value);
        Write(dev / "helper", "357123456789013\r\n");
        Configure(false, true, false);
        auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
        ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device));
        EXPECT_EQ(device->state, DEV_PASS);
        const LoggedRecord refused = LogOf(L"The IMEI \"" + plat::WideFromNarrow(value) + L"\" is invalid");
        EXPECT_EQ(refused.code, uint32_t(ERR_INVALID_ID)) << "the refusal is logged";
        EXPECT_EQ(refused.level, LOG_LEVEL_ERROR);
        EXPECT_TRUE(Logged(L"Read IMEI 357123456789013")) << "the companion app answered";
        EXPECT_FALSE(Logged(L"Read IMEI " + plat::WideFromNarrow(value)));
        // Clears the kept XML log, so the next pass starts with an empty results folder.
        fs::remove_all(root / "results");
        fs::create_directories(root / "results");
    }
}

// Without helper and property the recovery check installs com.zelk.phoneinfo, starts its
// activity, runs the helper it leaves behind, removes the package again and deletes its file.
TEST_F(CheckWorkers, TheCompanionAppReadsTheImeiAndIsRemovedAgain) {
    // The file that the companion app's helper answers with on the device.
    Write(dev / "helper", std::string(kImei) + "\r\n");
    Configure(false, true, false);
    auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device, true, nullptr));
    EXPECT_EQ(device->state, DEV_PASS) << Texts().back();
    EXPECT_TRUE(Logged(L"Read IMEI 357123456789012"));
    EXPECT_TRUE(Logged(L"Install PhoneInfo.apk successfully"));
    EXPECT_TRUE(Logged(L"Start PhoneInfo.apk activity successfully"));
    // The activity name carries the model, here ZK500KL.
    EXPECT_EQ(CountCalls("am start -n com.zelk.phoneinfo/com.zelk.phoneinfo.PhoneInfoAPK_ZK500KL_Activity"), 1);
    EXPECT_EQ(CountCalls("'/data/data/com.zelk.phoneinfo/PhoneInfoTest' 1 0"), 1);
    EXPECT_GE(CountCalls("-s DET1 uninstall com.zelk.phoneinfo"), 1);
    EXPECT_FALSE(fs::exists(dev / "installed-com.zelk.phoneinfo")) << "the package is gone from the device";

    // The package installed is resource 160, byte for byte.
    std::vector<unsigned char> resource(280000);
    // Copies the APK resource into a 280000-byte buffer and returns the number of bytes copied;
    // zero fails the test.
    const unsigned size = RYL::LoadResourceBytes(RYL::GetThisModule(), 160, L"APK", resource.size(), resource.data());
    ASSERT_GT(size, 0u);
    const fs::path copy = root / "resource160.apk";
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(resource.data()), size);
    // Runs cksum on standard input, so its line holds no file name, and returns that first line
    // with its newline. The test expects "installed" on the device to hold the same line for the
    // package that was installed.
    const std::string expected = [&] {
        std::string command = "cksum < '" + copy.string() + "'";
        FILE* pipe = popen(command.c_str(), "r");
        char line[128] = {};
        fgets(line, sizeof line, pipe);
        pclose(pipe);
        return std::string(line);
    }();
    EXPECT_EQ(ReadAll(dev / "installed"), expected);
    // The exported package file in TMPDIR is removed after the install.
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << "the package file is deleted";
}

TEST_F(CheckWorkers, TheScriptCheckReadsTheImeiThroughGetImei) {
    // The device lists the package named here, and its telephony file holds the IMEI that the
    // script check reads through "getprop ril.device_imei".
    Write(dev / "package", "com.example.getimei");
    Write(dev / "telephony-imei", kImei);
    Configure(false, true, false);
    auto device = MakeRecord(KivCheckFlow::Script, kScriptModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Script, *device));
    EXPECT_EQ(device->state, DEV_PASS) << Texts().back();
    EXPECT_TRUE(Logged(L"Read IMEI 357123456789012"));
    EXPECT_EQ(CountCalls("am start -n com.example.getimei/com.example.getimei.MainActivity"), 1);
    EXPECT_EQ(CountCalls("getprop ril.device_imei"), 1);
    EXPECT_GE(CountCalls("-s DET1 uninstall com.example.getimei"), 1);
    EXPECT_FALSE(fs::exists(dev / "installed-com.example.getimei"));
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << "the package file is deleted";
}

// A phone's radio may publish its IMEI well after adb answers: every flow reads the property on a
// later try, whether the model has a companion package (whose app does not answer here) or not.
TEST_F(CheckWorkers, AnImeiPublishedLateIsReadOnALaterTry) {
    const struct {
        KivCheckFlow flow;
        const wchar_t* model;
    } cases[] = {{KivCheckFlow::Fastboot, kArmModel},  {KivCheckFlow::Fastboot, kScriptModel},
                 {KivCheckFlow::Recovery, L"ZK170CG"}, {KivCheckFlow::Script, kArmModel},
                 {KivCheckFlow::Recovery, kArmModel},  {KivCheckFlow::Script, kScriptModel}};
    Write(dev / "prop" / "persist.radio.device.imei", kImei);
    // The helper answers "11" on every try, so only the property can give the IMEI.
    Write(dev / "helper", "11\r\n");  // com.zelk.phoneinfo's helper: the modem does not answer
    Configure(false, true, false, 100000);  // a limit that the tries always keep within
    for (const auto& c : cases) {
        // The property stays unset for that many reads. With 3, for example, the test expects 4
        // property reads, 4 helper runs and, where a companion package exists, 3 activity starts,
        // because the last try is answered by the property before the app.
        for (int unsetReads : {1, 3}) {
            SCOPED_TRACE(std::string(FlowName(c.flow)) + " " + plat::NarrowFromWide(c.model) + ", published after " +
                         std::to_string(unsetReads) + " tries");
            NewStation();
            // Removes the previous pass's package file; the script flow gets its own package again
            // below.
            fs::remove(dev / "package");
            if (c.flow == KivCheckFlow::Script)
                Write(dev / "package", "com.example.getimei");  // and no device id published
            // The number of reads for which the device reports the property as unset.
            Write(dev / "unset" / "persist.radio.device.imei", std::to_string(unsetReads));
            auto device = MakeRecord(c.flow, c.model, true);
            ASSERT_TRUE(RunCheck(c.flow, *device));
            EXPECT_EQ(device->state, DEV_PASS) << Texts().back();
            EXPECT_TRUE(Logged(L"Read IMEI 357123456789012"));
            EXPECT_EQ(CountCalls("getprop persist.radio.device.imei"), unsetReads + 1);
            EXPECT_EQ(CountCalls("'/data/data/PhoneInfoTest' 1 0"), unsetReads + 1);
            // Where no companion resource exists for the flow and model, each try logs the failed
            // export and nothing is installed. Otherwise the package is installed once and started
            // on each failed try.
            if (ImeiApkResourceId(c.flow, c.model) == 0) {
                const LoggedRecord exported = LogOf(L"Export PhoneInfoTest.apk: Load PhoneInfoTest apk resource failure");
                EXPECT_EQ(exported.code, uint32_t(ERR_APK_RESOURCE)) << "each try's failed export is logged";
                EXPECT_EQ(CountCalls(" install "), 0);
            } else {
                EXPECT_EQ(CountCalls(" install "), 1) << "installed once for all tries";
                EXPECT_EQ(CountCalls("am start"), unsetReads);
            }
            // Whatever the route, no package is left installed after the check.
            EXPECT_FALSE(fs::exists(dev / "installed-com.zelk.phoneinfo"));
            EXPECT_FALSE(fs::exists(dev / "installed-com.example.getimei"));
            fs::remove_all(root / "results");
            fs::create_directories(root / "results");
        }
    }
}

// An IMEI that stays unreadable fails only once the limit has passed, with the last route's code
// and text: the failed export where the model has no companion package (every fastboot check),
// else the companion app's refusal. A refused property is logged on every try.
TEST_F(CheckWorkers, AnImeiThatStaysUnreadableFailsAtTheLimit) {
    // Each case gives the last route's failure text and code that the final failure is expected to
    // carry.
    const std::wstring exportText = L"Export PhoneInfoTest.apk: Load PhoneInfoTest apk resource failure";
    const struct {
        KivCheckFlow flow;
        const wchar_t* model;
        const char* property;  // nullptr: unset
        std::wstring last;
        uint32_t code;
    } cases[] = {{KivCheckFlow::Fastboot, kArmModel, nullptr, exportText, ERR_APK_RESOURCE},
                 {KivCheckFlow::Recovery, L"ZK170CG", "unknown", exportText, ERR_APK_RESOURCE},
                 {KivCheckFlow::Recovery, kArmModel, "unknown", L"The IMEI \"11\" is invalid", ERR_INVALID_ID},
                 {KivCheckFlow::Script, kScriptModel, "35712345", L"The IMEI \"\" is invalid", ERR_INVALID_ID}};
    // The helper's answer on every try is "11", which is not an IMEI.
    Write(dev / "helper", "11\r\n");
    Configure(false, true, false, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FlowName(c.flow)) + " " + plat::NarrowFromWide(c.model));
        NewStation();
        fs::remove(dev / "package");
        if (c.flow == KivCheckFlow::Script)
            Write(dev / "package", "com.example.getimei");
        // Removes the previous case's property, so only a case that names one has it.
        fs::remove(dev / "prop" / "persist.radio.device.imei");
        if (c.property)
            Write(dev / "prop" / "persist.radio.device.imei", c.property);
        auto device = MakeRecord(c.flow, c.model, true);
        bool ran = false;
        {
            // The SpeedUpWhen lives only in this block, so it ends before the assertions, once the
            // check has finished.
            SpeedUpWhen twoTries(20, [this] { return CountCalls("getprop persist.radio.device.imei") >= 2; });
            ran = RunCheck(c.flow, *device);
        }
        ASSERT_TRUE(ran);
        EXPECT_EQ(device->state, DEV_FAIL);
        // With the limit set to 300, the script case reads "Read IMEI failure(300 seconds timeout,
        // The IMEI \"\" is invalid)".
        const std::wstring text = L"Read IMEI failure(300 seconds timeout, " + c.last + L")";
        EXPECT_EQ(Texts().back(), text);
        EXPECT_EQ(LogOf(text).code, c.code);
        EXPECT_GE(CountCalls("getprop persist.radio.device.imei"), 2) << "tried again before the limit";
        EXPECT_EQ(LogOf(c.last).code, c.code) << "each try's last failure is logged";
        // A refused property is expected in the log on each of at least two tries.
        if (c.property) {
            int refusals = 0;
            for (const LoggedRecord& record : station->Log())
                refusals += record.text == L"The IMEI \"" + plat::WideFromNarrow(c.property) + L"\" is invalid";
            EXPECT_GE(refusals, 2);
        }
        if (c.flow == KivCheckFlow::Fastboot) {
            EXPECT_EQ(CountCalls(" install "), 0);
        }
        // A failed IMEI read ends the check before any XML log is made.
        EXPECT_FALSE(Logged(L"Generate xml log ..."));
        EXPECT_TRUE(fs::is_empty(root / "results"));
    }
}

// An empty property is no IMEI: the companion app is tried, and a read that never answers fails.
TEST_F(CheckWorkers, AnUnsetPropertyIsNoImei) {
    // Only the companion app's helper answers, and with a code rather than an IMEI; the property
    // is unset.
    Write(dev / "helper", "11\r\n");  // the helper's code for a modem that does not answer
    Configure(false, true, false, 300);
    auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
    bool ran = false;
    {
        SpeedUpWhen twoTries(20, [this] { return CountCalls("am start") >= 2; });  // 15 s for them
        ran = RunCheck(KivCheckFlow::Recovery, *device);
    }
    ASSERT_TRUE(ran);
    EXPECT_EQ(device->state, DEV_FAIL);
    const std::wstring refused = L"The IMEI \"11\" is invalid";
    EXPECT_EQ(LogOf(refused).code, uint32_t(ERR_INVALID_ID));
    EXPECT_EQ(Texts().back(), L"Read IMEI failure(300 seconds timeout, " + refused + L")");
    // One install serves every try, while the activity is started again on each try.
    EXPECT_EQ(CountCalls(" install "), 1) << "installed once for all tries";
    EXPECT_GE(CountCalls("am start"), 2) << "started on every try";
    // Ended early: the package and its file are removed all the same.
    EXPECT_EQ(CountCalls("-s DET1 uninstall com.zelk.phoneinfo"), 1);
    EXPECT_FALSE(fs::exists(dev / "installed-com.zelk.phoneinfo"));
    // The exported package file is gone even though the check failed.
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

TEST_F(CheckWorkers, AFailedUninstallFailsTheCheckBeforeTheLog) {
    Write(dev / "helper", std::string(kImei) + "\r\n");
    // The device answers the uninstall with this failure. After a successful IMEI read, the check
    // fails with ERR_UNINSTALL before it writes the log.
    Write(dev / "uninstall-reply", "Failure [DELETE_FAILED_INTERNAL_ERROR]\r\n");
    Configure(false, true, false);
    auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device));
    EXPECT_EQ(device->state, DEV_FAIL);
    const std::wstring text = L"Uninstall PhoneInfoTest failure(ADB response: Failure [DELETE_FAILED_INTERNAL_ERROR])";
    EXPECT_EQ(Texts().back(), text);
    EXPECT_EQ(LogOf(text).code, uint32_t(ERR_UNINSTALL));
    EXPECT_FALSE(Logged(L"Generate xml log ..."));
    EXPECT_TRUE(fs::is_empty(root / "results"));
}

// The record goes while its check waits for Android: the check ends promptly and touches nothing more.
TEST_F(CheckWorkers, DeletingTheRecordEndsARunningCheck) {
    // The device never comes back, so the script check waits for its version for as long as its
    // limit allows.
    Write(dev / "offline", "1000000");
    // Real time, so a check that ignored the deletion would outlast the 60-second bound below.
    plat::SetTimeScaleForTesting(1);  // real time: the check would wait for minutes
    auto device = MakeRecord(KivCheckFlow::Script, kOtherModel, true);
    // Launched by hand rather than through RunCheck, so the test can delete the record while the
    // check is still running.
    auto* predecessor = new WaitingPredecessor(device.get(), KivSlot::Script, std::make_shared<std::atomic<bool>>());
    ASSERT_EQ(predecessor->Launch(), wxTHREAD_NO_ERROR);
    KivCheckResultWorker* worker = new KivThreadCheckResultForScript(device.get());
    const auto control = worker->control();
    ASSERT_EQ(worker->Launch(), wxTHREAD_NO_ERROR);
    // Waits until the check is inside its version wait before deleting the record.
    while (CountCalls("getprop ro.build.display.id") < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    // The measured span is the record's destruction. The test expects it to end the check instead
    // of waiting out the version read.
    device.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "not the minutes of the check";
    // The control outlives the record, so the test can still wait for the thread's end.
    control->WaitEnded();
}

// A package file written short is not kept: every try writes it anew and none installs it.
TEST_F(CheckWorkers, AShortPackageFileIsNeverInstalled) {
    Configure(false, true, false, 60);
    auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
    const std::wstring text = L"Export PhoneInfoTest.apk: Create PhoneInfoTest apk file failure";
    // Counts the log records of failed package-file writes.
    const auto failures = [&] {
        int n = 0;
        for (const LoggedRecord& record : station->Log())
            n += record.text == text;
        return n;
    };
    SpeedUpWhen twoTries(10, [&] { return failures() >= 2; });  // 6 s for them
    struct rlimit before {};
    // Lowers the file-size limit to 20000 bytes for this process only, so writing the package file
    // fails partway.
    getrlimit(RLIMIT_FSIZE, &before);
    struct rlimit small = before;
    small.rlim_cur = 20000;  // below the package's size
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring it
    // makes the write fail with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const bool ran = RunCheck(KivCheckFlow::Recovery, *device);
    // The limit and the signal are restored before any assertion, so a failing assertion cannot
    // leave them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(ran);
    EXPECT_EQ(device->state, DEV_FAIL);
    for (const LoggedRecord& record : station->Log()) {
        if (record.text == text) {
            // Every write failure is logged with ERR_APK_WRITE.
            EXPECT_EQ(record.code, uint32_t(ERR_APK_WRITE));
        }
    }
    EXPECT_GE(failures(), 2) << "each try writes the package again";
    // A short package file is never installed, and it is not left in TMPDIR.
    EXPECT_EQ(CountCalls(" install "), 0);
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

// The reports of a recovery check against loopback fakes: the internet agent's probes go to a
// listener and the connected state is forced.
class ReportingChecks : public CheckWorkers {
protected:
    // Builds on the base set-up, then lowers the speed-up to 20, forces the connected state, sends
    // the internet agent's probes to a local listener and sends every Tavio host to one local
    // server.
    void SetUp() override {
        CheckWorkers::SetUp();
        // The requests' limits follow the station clock: sped up less, a TLS handshake with the
        // fake fits in them on a loaded machine.
        plat::SetTimeScaleForTesting(20);
        plat::SetConnectedStateForTesting(true);
        RedirectProbesTo(probe.port());
        ASSERT_TRUE(tavio.ok());
        // Every Tavio host is redirected on port 443, so whichever host the report uses reaches
        // the same server.
        for (int i = 0; i < SettingsData::kTavioHostCount; ++i)
            plat::RedirectHostForTesting(SettingsData::TavioHostAt(i), 443, tavio.port());
        plat::SetExtraCaFileForTesting(tavio.caFile());
        // The replies that the Tavio server gives; ARefusedReportFailsTheCheck replaces the first
        // one.
        tavio.Reply(1, 200, "SUCCESS");
        tavio.Reply(2, 200,
                    "<RM_WTP_TEST_RESULT><SERIAL_NO>{{serial_no}}</SERIAL_NO><TEST_TIME>{{test_time}}</TEST_TIME>"
                    "</RM_WTP_TEST_RESULT>");
        // The device's helper answers with the IMEI, so checks that keep or upload a log can read
        // it.
        Write(dev / "fs" / "data" / "data" / "PhoneInfoTest", std::string(kImei) + "\r\n");
    }
    void TearDown() override {
        // Deletes the shared internet agent before the redirects are cleared and before the base
        // TearDown waits for the threads.
        DeleteSharedInternetAgent();
        plat::ClearHostRedirectsForTesting();
        plat::SetExtraCaFileForTesting("");
        CheckWorkers::TearDown();
    }
    // The FTP host of the settings goes to that loopback port.
    void UseFtpPort(uint16_t port) {
        SettingsData values = station->settings.Copy();
        // Redirects the settings' FTP host and port to the given loopback port.
        plat::RedirectHostForTesting(values.Ftp.Host, values.Ftp.Port, port);
    }
    // The query of the Tavio upload request; empty when none was sent.
    std::string TavioUpload() const {
        const std::vector<std::string> requests = tavio.requests();
        // Returns what follows the first '?'. If a request has none, find gives npos and npos + 1
        // wraps to 0, so the whole request is returned.
        return requests.empty() ? std::string() : requests[0].substr(requests[0].find('?') + 1);
    }

    fakes::Listener probe;
    TestDir tavioDir;
    // Declared after tavioDir, so the directory it is given already exists when it is built.
    fakes::ReplyServer tavio{tavioDir.path()};
};

// Tavio alone needs no IMEI, so none is read. The query carries the detected serial, PASS, an
// empty imei and cleanData=Y.
TEST_F(ReportingChecks, TavioAloneReportsAPassWithoutAnImei) {
    Configure(false, false, true);
    auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device));
    EXPECT_EQ(device->state, DEV_PASS) << Texts().back();
    EXPECT_FALSE(Logged(L"Reading IMEI ..."));
    EXPECT_TRUE(Logged(L"Return result to Tavio ..."));
    const std::string query = TavioUpload();
    EXPECT_NE(query.find("serial_no=DET1&"), std::string::npos) << query;
    EXPECT_NE(query.find("&test_result=PASS&"), std::string::npos) << query;
    EXPECT_NE(query.find("&imei=&cleanData=Y"), std::string::npos) << query;
}

// A log written only for the upload goes once it is on the server.
TEST_F(ReportingChecks, AnUploadedLogThatIsNotKeptIsDeleted) {
    TestDir ftpRoot;
    // The upload folder must exist on the server before the check uploads into it.
    fs::create_directories(fs::path(ftpRoot.path()) / "inbox/reflash");
    fakes::FtpServer ftp(ftpRoot.path(), {"zelk", "qHtWmRbN", false, ""});
    ASSERT_TRUE(ftp.ok());
    UseFtpPort(ftp.port());
    // Uploads the log without keeping it, and reports to Tavio.
    Configure(true, false, true);
    auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device));
    EXPECT_EQ(device->state, DEV_PASS) << Texts().back();
    EXPECT_TRUE(Logged(L"Upload xml log to FTP successfully"));
    std::vector<fs::path> uploaded;
    for (const auto& entry : fs::directory_iterator(fs::path(ftpRoot.path()) / "inbox/reflash"))
        uploaded.push_back(entry.path());
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_NE(ReadAll(uploaded[0]).find("<ESN>357123456789012</ESN>"), std::string::npos);
    // The log existed only for the upload, so none is left in the results folder.
    EXPECT_TRUE(fs::is_empty(root / "results")) << "the local log is deleted";
    EXPECT_NE(TavioUpload().find("&test_result=PASS&"), std::string::npos) << TavioUpload();
    EXPECT_NE(TavioUpload().find("&imei=357123456789012&"), std::string::npos) << TavioUpload();
}

// A failed upload fails the check; the log goes all the same and Tavio hears FAIL.
TEST_F(ReportingChecks, AFailedUploadStillDeletesTheLogAndReportsFail) {
    // The FTP connection is refused, so the upload fails.
    fakes::RefusingPort refusing;
    UseFtpPort(refusing.port());
    Configure(true, false, true);
    auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device));
    EXPECT_EQ(device->state, DEV_FAIL);
    std::wstring uploadFailure;
    // Keeps the last record that starts with the upload-failure prefix; rfind with position 0
    // tests the prefix.
    for (const LoggedRecord& record : station->Log())
        if (record.text.rfind(L"Upload xml log to FTP failure(", 0) == 0)
            uploadFailure = record.text;
    ASSERT_FALSE(uploadFailure.empty()) << "the upload failed";
    EXPECT_NE(LogOf(uploadFailure).code, 0u);
    EXPECT_TRUE(fs::is_empty(root / "results")) << "the local log is deleted";
    EXPECT_NE(TavioUpload().find("&test_result=FAIL&"), std::string::npos) << TavioUpload();
    EXPECT_NE(TavioUpload().find("&imei=357123456789012&"), std::string::npos) << TavioUpload();
    // The Tavio step comes last at the info level, yet the row keeps the upload failure as its
    // description.
    EXPECT_EQ(Texts().back(), L"Return result to Tavio ...") << "the report itself went through";
    EXPECT_EQ(LogOf(L"Return result to Tavio ...").level, LOG_LEVEL_INFO);
    EXPECT_EQ(station->Row("SER1").state, "Fail");
    EXPECT_EQ(station->Row("SER1").description, uploadFailure) << "the row keeps the failure";
    EXPECT_EQ(station->BusyCount(), 0);
}

// Phones that lost their IMEI show one default value, and are checked in the same second: each
// log takes a name of its own, and both are kept and uploaded under those names. Logs of earlier
// checks stand at the first two names of every second around the checks (one without its
// extension) and stay as they were.
TEST_F(ReportingChecks, TwoPhonesOfOneImeiKeepTwoLogs) {
    TestDir ftpRoot;
    const fs::path inbox = fs::path(ftpRoot.path()) / "inbox/reflash";
    fs::create_directories(inbox);
    fakes::FtpServer ftp(ftpRoot.path(), {"zelk", "qHtWmRbN", false, ""});
    ASSERT_TRUE(ftp.ok());
    UseFtpPort(ftp.port());
    Configure(true, true, false);
    const fs::path results = root / "results";
    const std::time_t now = std::time(nullptr);
    // For each second from one before now to 600 after, writes "<stamp>.xml" and "<stamp>_2"
    // (without an extension). These are 602 seconds and 1204 files, so both checks are expected to
    // fall into a covered second and find its first two names taken.
    for (std::time_t t = now - 1; t <= now + 600; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
        const std::string name = std::string("ZELK_") + kImei + "_" + stamp;
        Write(results / (name + ".xml"), "earlier");
        Write(results / (name + "_2"), "earlier");
    }
    // The number of earlier files (1204), against which the two new logs are counted.
    const size_t earlier = std::distance(fs::directory_iterator(results), fs::directory_iterator());

    std::vector<std::unique_ptr<KivDevice>> devices;
    std::vector<std::shared_ptr<KivWorkerControl>> checks;
    // Two records with different keys share the detected serial and the IMEI. Both checks are
    // launched before either is waited for, so they run at the same time.
    for (const char* listKey : {"SER1", "SER2"}) {
        auto device = std::make_unique<KivDevice>(listKey, "1", "1", StateBefore(KivCheckFlow::Recovery));
        device->model = kArmModel;
        device->wipe = true;
        device->detectedSerial = kDetected;
        station->AddRow(listKey, DEV_RECOVERY_FLASHING);
        auto* predecessor = new WaitingPredecessor(device.get(), PredecessorSlot(KivCheckFlow::Recovery),
                                                   std::make_shared<std::atomic<bool>>(false));
        ASSERT_EQ(predecessor->Launch(), wxTHREAD_NO_ERROR);
        KivCheckResultWorker* check = MakeCheck(KivCheckFlow::Recovery, device.get());
        checks.push_back(check->control());
        ASSERT_EQ(check->Launch(), wxTHREAD_NO_ERROR);
        devices.push_back(std::move(device));
    }
    // Both checks have ended before any log is inspected.
    for (const auto& check : checks)
        check->WaitEnded();

    for (const auto& device : devices)
        EXPECT_EQ(device->state, DEV_PASS) << device->listKey;
    std::vector<std::string> logs, uploaded;
    // Files that still hold "earlier" are skipped; only the two new logs are checked.
    for (const auto& entry : fs::directory_iterator(results)) {
        const std::string text = ReadAll(entry.path());
        if (text == "earlier")
            continue;
        logs.push_back(entry.path().filename());
        EXPECT_NE(text.find(std::string("<ESN>") + kImei + "</ESN>"), std::string::npos) << text;
        // The first free name of its second.
        const std::string name = logs.back();
        EXPECT_EQ(name.rfind(std::string("ZELK_") + kImei + "_", 0), 0u) << name;
        // In a second whose base name and "_2" are taken, each new log is expected to end in
        // "_3.xml" or "_4.xml".
        EXPECT_TRUE(name.size() > 6 && (name.substr(name.size() - 6) == "_3.xml" || name.substr(name.size() - 6) == "_4.xml"))
            << name;
    }
    for (const auto& entry : fs::directory_iterator(inbox))
        uploaded.push_back(entry.path().filename());
    std::sort(logs.begin(), logs.end());
    std::sort(uploaded.begin(), uploaded.end());
    ASSERT_EQ(logs.size(), 2u) << "a log of each phone";
    EXPECT_NE(logs[0], logs[1]);
    // The uploaded names match the kept local names after sorting.
    EXPECT_EQ(uploaded, logs) << "each uploaded under its own name";
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(results), fs::directory_iterator())), earlier + 2)
        << "the logs of earlier checks stay";
}

TEST_F(ReportingChecks, ARefusedReportFailsTheCheck) {
    // Replaces the first reply with a refusal. The check fails with that text as an error and
    // keeps its XML log, because saving is on.
    tavio.Reply(1, 200, "NO RECORD");
    Configure(false, true, true);
    auto device = MakeRecord(KivCheckFlow::Recovery, kArmModel, true);
    ASSERT_TRUE(RunCheck(KivCheckFlow::Recovery, *device));
    EXPECT_EQ(device->state, DEV_FAIL);
    const std::wstring text = L"Return result to Tavio failure(NO RECORD)";
    EXPECT_EQ(Texts().back(), text);
    EXPECT_EQ(LogOf(text).level, LOG_LEVEL_ERROR);
    EXPECT_EQ(station->Row("SER1").description, text);
    EXPECT_EQ(fs::is_empty(root / "results"), false) << "a kept log stays";
}

}  // namespace
