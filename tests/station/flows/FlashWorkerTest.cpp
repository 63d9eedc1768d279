/*
 * Tests of the two flash workers: the script flow (KivThreadDownloadImageForScript) and the
 * fastboot flow (KivThreadDownloadImageForIntel). Each test gets its own working directory, with a
 * fixture shell script copied in as fastboot3. The FlashWorkers fixture builds that directory and
 * points TMPDIR at its tmp folder so the workers' unpacked packages can be seen. It also creates a
 * device and a WorkerStation row. Each test sets the job on the device, launches a worker and
 * waits for it to end. It then checks the device state, the station's log records and row, the
 * fixture's recorded calls and what stayed in tmp. WaitingFastboot swaps in a fastboot that waits
 * for an absent device, to check when the worker stops it and that its processes are gone.
 */
#include "Clock.h"
#include "CommandLineValues.h"
#include "EnvironmentValue.h"
#include "KivDevice.h"
#include "KivFlashWorkers.h"
#include "KivLog.h"
#include "Errors.h"
#include "KivModels.h"
#include "Paths.h"
#include "WorkerStation.h"
#include "ThreadCount.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A file that does not exist gives an empty string, because the
// failed stream yields an empty iterator range; Calls and FlashesGone rely on this after a log was
// removed.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file. With executable set, the permissions become exactly owner read,
// write and execute.
void WriteFile(const fs::path& path, const std::string& data, bool executable = false) {
    std::ofstream(path, std::ios::binary) << data;
    if (executable)
        fs::permissions(path, fs::perms::owner_all);
}

// Follows a download worker, as its result check does: cancels it and takes the state over.
class SuccessorWorker : public KivDeviceWorker {
public:
    // Takes the ScriptCheck slot for itself and keeps the slot of the worker it is to cancel.
    SuccessorWorker(KivDevice* device, KivSlot predecessor) : KivDeviceWorker(device, KivSlot::ScriptCheck),
                                                              predecessor(predecessor) {}
    // The state moves to DEV_SCRIPT_CHECKING only when CancelPredecessor reports true, so a failed
    // take-over leaves the device state as the predecessor left it.
    void Steps() override {
        if (CancelPredecessor(predecessor, DEV_SCRIPT_WAIT_REBOOT | DEV_FASTBOOT_FLASHING))
            SetState(DEV_SCRIPT_CHECKING);
    }
    // Slot whose worker Steps cancels; the test passes KivSlot::Script, the download worker's
    // slot.
    KivSlot predecessor;
};

class FlashWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before any worker exists, so TearDown can wait until the thread count falls back
        // to this value.
        threadsBefore = ThreadCount();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the pid keep concurrent runs and different tests apart. The remove_all
        // below clears a directory kept by an earlier failed run of the same test.
        dir = fs::path(ZELK_TEST_WORK_DIR) / (std::string("flash.") + info->name() + "." + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "Google");
        // Temporary directories of the workers go here, where the test can see them.
        tmpdir.Set((dir / "tmp").string());
        // The workers are handed this path. Its file name, fastboot3, shows up in their failure
        // texts, as in "fastboot3 waited 3 seconds and was stopped".
        fastboot = (dir / "Google" / "fastboot3").string();
        fs::copy_file(fs::path(ZELK_FIXTURES_DIR) / "adb" / "fake_adb.sh", fastboot);
        fs::permissions(fastboot, fs::perms::owner_all);
        // Every test starts with serial SER7 in DEV_CONNECTED. The matching station row makes
        // Row(serial) lookups work.
        device = new KivDevice(serial, "1", "1", DEV_CONNECTED);
        station.AddRow(serial, DEV_CONNECTED);
    }
    void TearDown() override {
        // Safe only because every test waits for its workers to end before returning.
        delete device;
        // The time scale and the interpreter override are static settings, so they are reset here
        // to keep them out of the next test.
        plat::SetTimeScaleForTesting(1);
        KivThreadDownloadImageForScript::SetInterpreterForTesting("");
        tmpdir.Restore();
        // On failure the directory is kept, so the scripts' args.txt, pwd.txt and calls.log can be
        // inspected.
        if (!HasFailure())
            fs::remove_all(dir);
        WaitForThreadCount(threadsBefore);  // wx's own clean-up of the worker threads
    }

    // The worker reads these fields: the model decides the erase command and the result check,
    // wipe becomes the script's first argument (1 or 0) and the erase step, and imagePath is the
    // job's image.
    void SetJob(const wxString& model, bool wipe, const wxString& image) {
        device->model = model;
        device->wipe = wipe;
        device->imagePath = image;
    }
    // Runs the worker to its end.
    void Run(KivDeviceWorker* worker) {
        // The control handle is fetched before Launch; after that the test reaches the worker only
        // through it.
        const auto control = worker->control();
        // ASSERT in a helper returns only from Run, so a failed launch lets the test go on to its
        // own checks, which then fail.
        ASSERT_EQ(worker->Launch(), wxTHREAD_NO_ERROR);
        control->WaitEnded();
    }
    void RunScript(const wxString& package) {
        // The script flow gets the package path and the fastboot path it passes to the script
        // environment.
        Run(new KivThreadDownloadImageForScript(device, package, wxString(fastboot)));
    }
    void RunFastboot(const wxString& image) {
        // The fastboot flow accepts either a raw image or a zip holding one;
        // FastbootFlashOfAPackage covers both.
        Run(new KivThreadDownloadImageForIntel(device, image, wxString(fastboot)));
    }

    // A zip package of the files (name, content); a name ending in ".cmd" is made executable.
    std::string Package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        // Each package gets its own content directory, named after the zip, so files of one
        // package never end up in another.
        const fs::path content = dir / ("content-" + name);
        fs::create_directories(content);
        std::string list;
        for (const auto& [file, data] : files) {
            WriteFile(content / file, data);
            // Names are single-quoted for the shell command below.
            list += " '" + file + "'";
        }
        const std::string zip = (dir / name).string();
        // zip -X leaves out extra file attributes. Running from the content directory keeps the
        // names in the archive flat.
        const std::string command = "cd '" + content.string() + "' && zip -q -X '" + zip + "'" + list;
        // EXPECT, not ASSERT, so the path is still returned and the test fails later at its own
        // check.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return zip;
    }
    // A flash script that records its arguments and directory, prints the output and ends.
    std::string Script(const std::string& output) {
        // The output goes through a file and is printed with cat, so any output, including 300000
        // characters or CR bytes, needs no shell quoting. Each call overwrites output.txt, so a
        // package prints the output of the latest Script call when it runs.
        WriteFile(dir / "output.txt", output);
        return "echo \"$@\" > '" + (dir / "args.txt").string() + "'\n"
               "pwd > '" + (dir / "pwd.txt").string() + "'\n"
               "cat '" + (dir / "output.txt").string() + "'\n";
    }
    // Sets what the fixture fastboot answers to its nth call. The tests use call 1 for the
    // "devices" listing, 2 for flash, 3 for the erase or adb enable, and so on.
    void Reply(int call, const std::string& text) { WriteFile(dir / "Google" / ("reply-" + std::to_string(call)), text); }
    // Each line of calls.log is one call, with every argument followed by \x1f. The separators
    // become blanks and the trailing blank is dropped, so "-s\x1fSER7\x1freboot\x1f" becomes "-s
    // SER7 reboot". A missing log gives no calls, and a last line without a newline is not
    // counted.
    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        std::string line;
        for (char c : ReadFile(dir / "Google" / "calls.log")) {
            if (c == '\n') {
                if (!line.empty() && line.back() == ' ')
                    line.pop_back();
                calls.push_back(line);
                line.clear();
            } else {
                line += c == '\x1f' ? ' ' : c;
            }
        }
        return calls;
    }
    // Temporary directories left in the temporary directory.
    std::vector<std::string> LeftBehind() {
        std::vector<std::string> names;
        // Lists what the workers left in the tmp folder made in SetUp; an empty list means the
        // unpacked package was deleted.
        for (const auto& entry : fs::directory_iterator(dir / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }
    LoggedRecord LastRecord() {
        const auto log = station.Log();
        // An empty log gives a default record, so tests can compare its text without calling
        // back() on an empty vector.
        return log.empty() ? LoggedRecord{} : log.back();
    }

    // Declared first, so wx is initialised before the station and the device, and shut down after
    // them.
    wxInitializer wx;
    size_t threadsBefore = 0;
    fs::path dir;
    // Restored in TearDown, after tests that point TMPDIR at other directories.
    EnvironmentValue tmpdir{"TMPDIR"};
    std::string fastboot;
    // The serial the workers' messages carry, as in "Flash image successfully (SER7)".
    const wxString serial = "SER7";
    WorkerStation station;
    // Owned by the fixture: deleted in TearDown, and replaced by tests that loop over serials.
    KivDevice* device = nullptr;
};

// --- script flow ---

TEST_F(FlashWorkers, ScriptFlashPassesWithoutAReportAndCleansUp) {
    // A passing script output. fastboot.exe only shows that other files in the package do no harm.
    const std::string package = Package("p.zip", {{"flashall_KIV.cmd", Script("flashing\nOKAY [ 1.0s]\n")},
                                                  {"fastboot.exe", "tool"}});
    SetJob("ZK450CG", true, package);
    RunScript(package);

    EXPECT_EQ(device->state, DEV_PASS);
    EXPECT_EQ(station.LogTexts(), (std::vector<std::wstring>{L"Unzip image ...", L"Run flash image script ...",
                                                            L"Flash image successfully (SER7)"}));
    // The model check shows as a description, not as a log text.
    EXPECT_EQ(station.Descriptions().front(), L"Check image model ...");
    EXPECT_EQ(station.Row(serial).state, "Pass");
    EXPECT_EQ(station.BusyCount(), 0);
    const std::string pwd = ReadFile(dir / "pwd.txt");
    // The worker unpacks under TMPDIR, into a directory named after the serial with a "~" before
    // it and ".kivmp" in its name, and runs the script there.
    EXPECT_NE(pwd.find("/tmp/~SER7"), std::string::npos) << pwd;
    EXPECT_NE(pwd.find(".kivmp"), std::string::npos) << pwd;
    // wipe true gives 1; the arguments are wipe, serial and /y in that order.
    EXPECT_EQ(ReadFile(dir / "args.txt"), "1 SER7 /y\n") << "wipe, serial and the switch";
    EXPECT_TRUE(LeftBehind().empty()) << "the unpacked package is deleted";

    // A rerun needs the device back in DEV_CONNECTED, as every repeated run in these tests sets.
    device->state = DEV_CONNECTED;
    SetJob("ZK450CG", false, package);
    RunScript(package);
    // The same package with wipe false passes 0 as the first argument.
    EXPECT_EQ(ReadFile(dir / "args.txt"), "0 SER7 /y\n");
}

// The script gets the wipe flag, the serial and the switch as $1..$3 whatever the serial holds,
// and runs from a temporary directory whose name holds quotes, blanks and shell characters.
TEST_F(FlashWorkers, AwkwardSerialsReachTheScriptWhole) {
    // Quotes, blanks, $, ;, backticks and & in the temporary directory check that the worker's cd
    // and script path survive the shell.
    const fs::path tmp = dir / "tmp a\" -w \"b $HOME;'x' `id` &";
    fs::create_directories(tmp);
    tmpdir.Set(tmp.string());
    // printf writes the argument count and then one argument per line, so a serial split or
    // expanded by the shell would change the count from 3 or alter the lines.
    const std::string script = "printf '%s\\n' \"$#\" \"$@\" > '" + (dir / "args.txt").string() + "'\n"
                               "pwd > '" + (dir / "pwd.txt").string() + "'\n";
    const std::string package = Package("p.zip", {{"flashall_KIV.cmd", script}});
    for (const std::string& value : kCommandLineValues) {
        SCOPED_TRACE(value);
        // The serial is fixed when the device is constructed, so each value needs a new device and
        // a station row.
        delete device;
        const wxString awkward = wxString::FromUTF8(value);
        device = new KivDevice(awkward, "1", "1", DEV_CONNECTED);
        station.AddRow(awkward, DEV_CONNECTED);
        SetJob("ZK450CG", true, package);
        fs::remove(dir / "args.txt");
        RunScript(package);
        EXPECT_EQ(device->state, DEV_PASS) << LastRecord().text;
        EXPECT_EQ(ReadFile(dir / "args.txt"), "3\n1\n" + value + "\n/y\n");
        // rfind with position 0 is a starts-with test: the script ran inside a "~" directory under
        // the awkward TMPDIR.
        EXPECT_EQ(ReadFile(dir / "pwd.txt").rfind(tmp.string() + "/~", 0), 0u) << ReadFile(dir / "pwd.txt");
    }
}

// The fastboot flow sends the device's own serial and the image path as one argument each.
TEST_F(FlashWorkers, AwkwardSerialsAndImagePathsReachFastbootWhole) {
    for (const std::string& value : kCommandLineValues) {
        SCOPED_TRACE(value);
        // The device listing is read byte by byte, so a serial outside ASCII is never listed.
        const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return c > 0; });
        // A non-ASCII value still goes into the image path below, with SER7 as the listed serial.
        const std::string serialText = ascii ? value : "SER7";
        delete device;
        const wxString awkward = wxString::FromUTF8(serialText);
        device = new KivDevice(awkward, "1", "1", DEV_CONNECTED);
        station.AddRow(awkward, DEV_CONNECTED);
        fs::remove(dir / "Google" / "calls.log");
        // The first call is the listing, which must show the serial in fastboot mode.
        Reply(1, serialText + "\tfastboot\n");
        const std::string raw = (dir / ("image " + value + ".raw")).string();
        SetJob("ZK550KL", false, wxString::FromUTF8(raw));
        RunFastboot(wxString::FromUTF8(raw));
        EXPECT_EQ(device->state, DEV_PASS) << LastRecord().text;
        // Every argument, the serial included, must arrive as exactly one field, followed by \x1f.
        const std::string s = serialText + "\x1f";
        EXPECT_EQ(ReadFile(dir / "Google" / "calls.log"),
                  "devices\x1f\n-s\x1f" + s + "flash\x1f" "all\x1f" + raw + "\x1f\n-s\x1f" + s +
                      "oem\x1f" "adb_enable\x1f" "1\x1f\n-s\x1f" + s + "reboot\x1f\n");
    }
}

TEST_F(FlashWorkers, ScriptOutputThatTellsOfAFailureFailsTheJob) {
    const struct {
        const char* what;
        std::string output;
        const wchar_t* text;
    } cases[] = {
        {"error in any case", "writing boot\nsome Error: bad thing  \r\nmore\n", L"Error: bad thing"},
        {"failed in lower case", "flash: failed (remote)\n", L"failed (remote)"},
        {"FAILED before an ERROR", "ERROR later\nFAILED first\n", L"FAILED first"},
        {"a failure after a long output", std::string(300000, 'x') + "\nFAILED (remote: late)\n",
         L"FAILED (remote: late)"},
    };
    int n = 0;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        // A fresh zip name per case (f1.zip, f2.zip, ...) gives each case its own content
        // directory and archive, so no earlier script is packed again.
        const std::string package = Package(std::string("f").append(std::to_string(++n)).append(".zip"), {{"flashall_KIV.cmd", Script(entry.output)}});
        device->state = DEV_CONNECTED;
        SetJob("ZK450CG", false, package);
        RunScript(package);
        EXPECT_EQ(device->state, DEV_FAIL);
        const LoggedRecord last = LastRecord();
        // The failure text appears in brackets after "Run flash image script failure".
        EXPECT_EQ(last.text, std::wstring(L"Run flash image script failure(") + entry.text + L")");
        EXPECT_EQ(last.code, ERR_SCRIPT_OUTPUT);
        EXPECT_EQ(last.level, LOG_LEVEL_ERROR);
        EXPECT_EQ(station.Row(serial).state, "Fail");
        // The unpacked package is deleted on failure as well.
        EXPECT_TRUE(LeftBehind().empty());
    }
}

TEST_F(FlashWorkers, ScriptThatCannotRun) {
    // A package without flashall_KIV.cmd fails with ERR_NO_FLASH_SCRIPT.
    const std::string empty = Package("noscript.zip", {{"readme.txt", "no script"}});
    SetJob("ZK450CG", false, empty);
    RunScript(empty);
    EXPECT_EQ(LastRecord().text, L"Run flash image script failure(Not found the flash script file)");
    EXPECT_EQ(LastRecord().code, ERR_NO_FLASH_SCRIPT);
    EXPECT_TRUE(LeftBehind().empty());

    const std::string package = Package("p.zip", {{"flashall_KIV.cmd", Script("ok\n")}});
    // An interpreter that does not exist fails before the script runs; args.txt is never written.
    KivThreadDownloadImageForScript::SetInterpreterForTesting("/nonexistent/sh");
    device->state = DEV_CONNECTED;
    RunScript(package);
    EXPECT_EQ(LastRecord().text, L"Run flash image script failure(Not found /nonexistent/sh)");
    EXPECT_EQ(LastRecord().code, ERR_NO_CMD_EXE);
    EXPECT_FALSE(fs::exists(dir / "args.txt"));
}

TEST_F(FlashWorkers, PackageThatCannotBeUnpacked) {
    const std::string broken = (dir / "broken.zip").string();
    WriteFile(broken, "not a zip");
    SetJob("ZK450CG", false, broken);
    RunScript(broken);
    EXPECT_EQ(device->state, DEV_FAIL);
    // The message quotes the package path as given.
    EXPECT_EQ(LastRecord().text, L"Unzip image failure(Can't open \"" + fs::path(broken).wstring() + L"\")");
    EXPECT_EQ(LastRecord().code, ERR_ZIP_OPEN);
    // Only "Unzip image ..." and its failure are logged.
    EXPECT_EQ(station.LogTexts().size(), 2u) << "no script step follows";
}

TEST_F(FlashWorkers, ReportGateWaitsForTheDeviceUntilRebootTimeout) {
    // At scale 100 the station's six-second reboot wait takes about 60 real milliseconds.
    plat::SetTimeScaleForTesting(100);
    const std::string package = Package("p.zip", {{"flashall_KIV.cmd", Script("ok\n")}});
    station.settings.Timeout.RebootTimeout = 6;
    // SaveXmlLog with a listed model makes the result check needed, so the worker waits for the
    // device after the script.
    station.settings.SaveXmlLog = true;
    SetJob("ZK450CG", false, package);
    RunScript(package);
    const auto log = station.Log();
    // The four records are the unzip step, the script step, the wait, and its time-out; no success
    // record comes before the wait.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].text, L"Wait device reboot ...");
    EXPECT_EQ(log[3].text, L"Wait device failure(6 seconds timeout)");
    EXPECT_EQ(log[3].code, ERR_GENERAL);
    EXPECT_EQ(device->state, DEV_FAIL);
    EXPECT_EQ(station.BusyCount(), 0);
    // The unpacked package is kept through the wait and deleted only after it.
    EXPECT_TRUE(LeftBehind().empty()) << "deleted after the wait";
}

TEST_F(FlashWorkers, ReportGateWaitEndsWhenTheResultCheckTakesOver) {
    plat::SetTimeScaleForTesting(20);
    const std::string package = Package("p.zip", {{"flashall_KIV.cmd", Script("ok\n")}});
    // Tavio makes the result check needed. The huge RebootTimeout means only the successor can end
    // the wait.
    station.settings.Tavio = true;
    station.settings.Timeout.RebootTimeout = 100000;
    SetJob("ZK450CG", false, package);
    auto* worker = new KivThreadDownloadImageForScript(device, package, wxString(fastboot));
    const auto control = worker->control();
    ASSERT_EQ(worker->Launch(), wxTHREAD_NO_ERROR);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls the device state under its lock for up to 20 real seconds, until the worker reaches
    // the reboot wait.
    for (;;) {
        {
            wxCriticalSectionLocker locker(device->lock);
            if (device->state == DEV_SCRIPT_WAIT_REBOOT)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(station.Row(serial).state, "Installing") << "the wait shows no State of its own";
    EXPECT_FALSE(LeftBehind().empty()) << "the package stays unpacked during the wait";
    // Run waits for the successor. WaitEnded then waits for the download worker, which must stop
    // without logging anything more.
    Run(new SuccessorWorker(device, KivSlot::Script));
    control->WaitEnded();
    EXPECT_EQ(device->state, DEV_SCRIPT_CHECKING);
    EXPECT_EQ(LastRecord().text, L"Wait device reboot ...") << "nothing more from the download worker";
    EXPECT_EQ(station.Row(serial).state, "Installing");
    EXPECT_TRUE(LeftBehind().empty());
}

TEST_F(FlashWorkers, ReportGate) {
    SettingsData settings;
    // With no result setting on, a listed model needs no check. Any one of UploadResult,
    // SaveXmlLog or Tavio turns it on, but only for a listed model; an unlisted or empty model
    // never needs it.
    EXPECT_FALSE(NeedsResultCheck("ZK450CG", settings));
    settings.UploadResult = true;
    EXPECT_TRUE(NeedsResultCheck("ZK450CG", settings));
    EXPECT_FALSE(NeedsResultCheck("NOT-LISTED", settings));
    EXPECT_FALSE(NeedsResultCheck("", settings));
    settings.UploadResult = false;
    settings.SaveXmlLog = true;
    EXPECT_TRUE(NeedsResultCheck("ZK450CG", settings));
    settings.SaveXmlLog = false;
    settings.Tavio = true;
    EXPECT_TRUE(NeedsResultCheck("ZK450CG", settings));
    // The script path is double-quoted, followed by 1 for wipe, the serial and /y.
    EXPECT_EQ(FlashScriptArguments("/t/~A.kivmp/flashall_KIV.cmd", true, "A"),
              "\"/t/~A.kivmp/flashall_KIV.cmd\" 1 A /y");
}

// --- fastboot flow ---

TEST_F(FlashWorkers, FastbootFlashOfARawImage) {
    // The listing names SER7 in fastboot mode, so the flash can start without waiting.
    Reply(1, "SER7\tfastboot\n");
    const wxString raw = (dir / "image.raw").string();
    SetJob("ZK550KL", false, raw);
    RunFastboot(raw);
    EXPECT_EQ(device->state, DEV_PASS);
    // Four calls in order: listing, flash all with the raw path, adb enable, reboot. ZK550KL
    // without wipe has no erase.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"devices", "-s SER7 flash all " + raw.ToStdString(),
                                                 "-s SER7 oem adb_enable 1", "-s SER7 reboot"}));
    // A raw image is flashed as given, with no unzip or raw-search step.
    EXPECT_EQ(station.LogTexts(),
              (std::vector<std::wstring>{L"Check the detected serial number ...", L"Flash image ...", L"Enable adb ...",
                                         L"Reboot ...", L"Flash image successfully (SER7)"}));
    EXPECT_TRUE(LeftBehind().empty());
}

TEST_F(FlashWorkers, FastbootFlashOfAPackage) {
    Reply(1, "SER7\tfastboot\n");
    const std::string package = Package("p.zip", {{"image.raw", "raw"}, {"notes.txt", "x"}});
    SetJob("ZK550KL", false, package);
    RunFastboot(package);
    EXPECT_EQ(device->state, DEV_PASS);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    // The flash uses the image.raw found in the unpacked ".kivmp" directory; notes.txt is ignored.
    EXPECT_NE(calls[1].find(".kivmp/image.raw"), std::string::npos) << calls[1];
    EXPECT_EQ(station.LogTexts()[1], L"Unzip image ...");
    EXPECT_EQ(station.LogTexts()[2], L"Get .raw file position ...");
    EXPECT_TRUE(LeftBehind().empty());

    // A package name in upper case is a package all the same.
    fs::rename(package, dir / "P.ZIP");
    device->state = DEV_CONNECTED;
    fs::remove(dir / "Google" / "calls.log");
    RunFastboot((dir / "P.ZIP").string());
    EXPECT_EQ(device->state, DEV_PASS);
    EXPECT_NE(Calls().at(1).find(".kivmp/image.raw"), std::string::npos) << Calls().at(1);
    EXPECT_TRUE(LeftBehind().empty());
}

TEST_F(FlashWorkers, FastbootPackageWithTwoRawImages) {
    Reply(1, "SER7\tfastboot\n");
    // a.raw and b.RAW both count, because the extension is matched without case.
    const std::string package = Package("two.zip", {{"a.raw", "a"}, {"b.RAW", "b"}});
    SetJob("ZK550KL", false, package);
    RunFastboot(package);
    EXPECT_EQ(device->state, DEV_FAIL);
    EXPECT_EQ(LastRecord().text, L"Get .raw file position failure(Found two or more \"*.raw\" file(s))");
    EXPECT_EQ(LastRecord().code, ERR_FILE_SEARCH);
    // Only the listing ran; the search failed before any flash call.
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_TRUE(LeftBehind().empty()) << "the unpacked directory is deleted";

    // A file that is not a zip fails with ERR_ZIP_OPEN in this flow too.
    const std::string broken = (dir / "broken.zip").string();
    WriteFile(broken, "no zip");
    fs::remove(dir / "Google" / "calls.log");
    device->state = DEV_CONNECTED;
    RunFastboot(broken);
    EXPECT_EQ(LastRecord().code, ERR_ZIP_OPEN);
}

TEST_F(FlashWorkers, FastbootEraseCommandOfTheModel) {
    const struct {
        const char* model;
        bool wipe;
        // The calls between flash and adb enable.
        std::vector<std::string> erase;  // the calls between flash and adb enable
        std::string eraseReply;          // reply to the first erase call
    } cases[] = {
        {"ZK550KL", false, {}, ""},
        {"ZK550KL", true, {"-s SER7 erase data"}, ""},
        {"ZK620KL", true, {"-s SER7 -w"}, ""},
        {"ZK612ML", true, {"-s SER7 erase userdata"}, ""},
        {"ZK612ML", true, {"-s SER7 erase userdata", "-s SER7 -w"}, "FAILED (remote: unknown partition)\n"},
    };
    const wxString raw = (dir / "image.raw").string();
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.model) + (entry.wipe ? " wipe" : "") + entry.eraseReply);
        // Clears calls.log and the replies of the previous case, keeping only the fixture
        // fastboot.
        for (const auto& file : fs::directory_iterator(dir / "Google"))
            if (file.path().filename() != "fastboot3")
                fs::remove(file.path());
        Reply(1, "SER7\tfastboot\n");
        // Call 3 is the erase when there is one, otherwise the adb enable, which then gets an
        // empty reply.
        Reply(3, entry.eraseReply);
        device->state = DEV_CONNECTED;
        SetJob(entry.model, entry.wipe, raw);
        RunFastboot(raw);
        EXPECT_EQ(device->state, DEV_PASS);
        const auto calls = Calls();
        // Listing, flash, adb enable and reboot are always made; the erase calls sit between flash
        // and adb enable.
        ASSERT_EQ(calls.size(), 4 + entry.erase.size());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end() - 2), entry.erase);
    }
}

TEST_F(FlashWorkers, FastbootFailuresAndTheirCodes) {
    const wxString raw = (dir / "image.raw").string();
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> replies;
        const wchar_t* text;
        // 0 where the failure carries no code of its own.
        uint32_t code;
        // How many calls were made before the worker stopped.
        size_t calls;
    } cases[] = {
        {"listed twice", {{1, "SER7\tfastboot\nSER7\tfastboot\n"}},
         L"Check the detected serial number failure(found two or more devices of \"SER7\")", ERR_DEVICE_AMBIGUOUS, 1},
        {"flash refused", {{1, "SER7\tfastboot\n"}, {2, "FAILED (remote: command not allowed)\r\n"}},
         L"Flash image failure(FAILED (remote: command not allowed))", 0, 2},
        {"erase fails whatever the call said", {{1, "SER7\tfastboot\n"}, {3, "erase: FAILED (x)\n"}},
         L"Erase data failure(FAILED (x))", ERR_ERASE_DATA, 3},
        {"adb enable fails", {{1, "SER7\tfastboot\n"}, {4, "error: oem\n"}}, L"Enable adb failure(error: oem)", 0, 4},
        {"reboot fails", {{1, "SER7\tfastboot\n"}, {5, "FAILED reboot\n"}}, L"Reboot failure(FAILED reboot)", 0, 5},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        for (const auto& file : fs::directory_iterator(dir / "Google"))
            if (file.path().filename() != "fastboot3")
                fs::remove(file.path());
        for (const auto& [call, text] : entry.replies)
            Reply(call, text);
        device->state = DEV_CONNECTED;
        SetJob("ZK550KL", true, raw);
        RunFastboot(raw);
        EXPECT_EQ(device->state, DEV_FAIL);
        EXPECT_EQ(LastRecord().text, entry.text);
        EXPECT_EQ(LastRecord().code, entry.code);
        EXPECT_EQ(Calls().size(), entry.calls) << "no step after the failure";
    }
}

TEST_F(FlashWorkers, FastbootWaitsForTheDeviceThroughItsListings) {
    plat::SetTimeScaleForTesting(200);
    // The first listing is empty and the second shows another device; only the third lists SER7.
    // So the calls are three listings, flash, adb enable and reboot: six in all.
    Reply(1, "");
    Reply(2, "OTHER\tfastboot\n");
    Reply(3, "SER7\tfastboot\n");
    const wxString raw = (dir / "image.raw").string();
    // UploadResult makes ZK550KL need the result check, so after reboot the worker waits for the
    // device and times out after four scaled seconds.
    station.settings.UploadResult = true;
    station.settings.Timeout.RebootTimeout = 4;
    SetJob("ZK550KL", false, raw);
    RunFastboot(raw);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[2], "devices");
    EXPECT_EQ(LastRecord().text, L"Wait device failure(4 seconds timeout)");
    EXPECT_EQ(LastRecord().code, ERR_GENERAL);
    const auto texts = station.LogTexts();
    EXPECT_EQ(texts[texts.size() - 2], L"Wait device reboot ...");
}

// --- a fastboot that waits for its device ---

// The fastboot of a job waits for a device that is not there: fastboot3 (or the script's own
// fastboot) is tests/fixtures/fastboot/waiting_fastboot.sh. Every time-out of the settings is
// short, the image's size-based limit far longer.
class WaitingFastboot : public FlashWorkers {
protected:
    // Each settings time-out, in seconds.
    static constexpr uint32_t kTimeoutSeconds = 3;
    // 128 s is the limit RawImage's file size earns: 128000 / 1000 *
    // kKivSlowestTransferBytesPerSecond bytes.
    static constexpr uint64_t kTransferLimitMs = 128000;  // the image's bytes at the slowest rate

    void SetUp() override {
        FlashWorkers::SetUp();
        // Replaces the fixture fastboot with the waiting one, under the same path.
        fs::remove(fastboot);
        fs::copy_file(fs::path(ZELK_FIXTURES_DIR) / "fastboot" / "waiting_fastboot.sh", fastboot);
        fs::permissions(fastboot, fs::perms::owner_all);
        WriteFile(dir / "Google" / "serial", serial.ToStdString() + "\n");
        // The station's own waits run fast; the tools' limits are real time.
        plat::SetTimeScaleForTesting(100);
        // All four settings time-outs are 3 seconds.
        station.settings.Timeout = {kTimeoutSeconds, kTimeoutSeconds, kTimeoutSeconds, kTimeoutSeconds};
    }
    // The device comes after that many seconds; the flash then sends for that many.
    void ComesAfter(double waitSeconds, double sendSeconds) {
        // std::to_string writes the doubles with six decimals, for example 3.5 as "3.500000".
        WriteFile(dir / "Google" / "wait-seconds", std::to_string(waitSeconds));
        WriteFile(dir / "Google" / "send-seconds", std::to_string(sendSeconds));
    }
    std::string RawImage() {
        const fs::path raw = dir / "image.raw";
        WriteFile(raw, "");
        // 128000 / 1000 = 128 seconds of transfer at the slowest rate, which sets the image's
        // limit.
        fs::resize_file(raw, kTransferLimitMs / 1000 * kKivSlowestTransferBytesPerSecond);
        return raw.string();
    }
    // Runs the worker; how long it took, in real milliseconds.
    uint64_t Timed(const std::function<void()>& run) {
        // Real milliseconds, unaffected by the time scale.
        const uint64_t start = plat::RealNowMs();
        run();
        return plat::RealNowMs() - start;
    }
    // Every flash's process and process group are gone.
    bool FlashesGone() {
        // Reads pid and process-group pairs from flashes.log.
        std::istringstream in(ReadFile(dir / "Google" / "flashes.log"));
        pid_t pid = 0, group = 0;
        bool any = false;
        while (in >> pid >> group) {
            any = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // kill with signal 0 only probes. The loop waits until both the group and the process
            // report ESRCH, allowing up to 30 s per pair.
            while (!(kill(-group, 0) != 0 && errno == ESRCH && kill(pid, 0) != 0 && errno == ESRCH)) {
                if (std::chrono::steady_clock::now() > end)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // An empty log gives false, so a test cannot pass when no flash ever started.
        return any;
    }
    // Stopped near the wait limit, far below the image's limit.
    void ExpectStoppedAtTheWaitLimit(uint64_t tookMs) {
        // At least the 3 s wait, and under a third of the 128 s image limit (about 42.7 s).
        EXPECT_GE(tookMs, kTimeoutSeconds * 1000);
        EXPECT_LT(tookMs, kTransferLimitMs / 3);
    }
};

TEST_F(WaitingFastboot, FastbootFlashOfAGoneDeviceFailsAfterRebootTimeout) {
    const std::string raw = RawImage();
    SetJob("ZK550KL", false, raw);
    const uint64_t took = Timed([&] { RunFastboot(raw); });
    EXPECT_EQ(device->state, DEV_FAIL);
    EXPECT_EQ(station.Row(serial).state, "Fail");
    // The tool ran in real time and was stopped after the 3 s time-out, with plat::kWaitTimeout as
    // the code.
    EXPECT_EQ(LastRecord().text, L"Flash image failure(fastboot3 waited 3 seconds and was stopped)");
    EXPECT_EQ(LastRecord().code, plat::kWaitTimeout);
    ExpectStoppedAtTheWaitLimit(took);
    EXPECT_TRUE(FlashesGone()) << "the waiting fastboot was left running";
}

TEST_F(WaitingFastboot, FlashScriptWhoseFastbootWaitsFailsAfterRebootTimeout) {
    // The script's fastboot gets the serial from $2 and waits like fastboot3.
    const std::string script = "'" + fastboot + "' -s \"$2\" flash all system.img\necho done\n";
    const std::string package = Package("p.zip", {{"flashall_KIV.cmd", script}});
    SetJob("ZK450CG", false, package);
    // The unpacked package's size counts: a file of the image's size goes with the script.
    const fs::path content = dir / "content-p.zip";
    // zip adds system.img to the existing p.zip from the same content directory. The unpacked size
    // then earns the image's limit, which the wait must not use.
    WriteFile(content / "system.img", "");
    fs::resize_file(content / "system.img", kTransferLimitMs / 1000 * kKivSlowestTransferBytesPerSecond);
    ASSERT_EQ(std::system(("cd '" + content.string() + "' && zip -q -X '" + package + "' system.img").c_str()), 0);
    const uint64_t took = Timed([&] { RunScript(package); });
    EXPECT_EQ(device->state, DEV_FAIL);
    EXPECT_EQ(LastRecord().text, L"Run flash image script failure(flashall_KIV.cmd waited 3 seconds and was stopped)");
    EXPECT_EQ(LastRecord().code, plat::kWaitTimeout);
    ExpectStoppedAtTheWaitLimit(took);
    EXPECT_TRUE(FlashesGone()) << "the script's fastboot was left running";
    EXPECT_TRUE(LeftBehind().empty());
}

// A device that arrives while fastboot waits, late in the wait, is flashed: the wait ends when the
// flash moves on, and the flash then has the time its image needs, longer than every time-out of
// the settings.
TEST_F(WaitingFastboot, FlashThatStartsAfterAWaitKeepsTheImagesLimit) {
    station.settings.Timeout = {5, 5, 5, 5};
    // At scale 100 the 5 s time-outs stay real for the tools. The device comes at 3.5 s, inside
    // the wait, and the flash then sends for 7 s.
    ComesAfter(3.5, 7);
    const std::string raw = RawImage();
    SetJob("ZK550KL", false, raw);
    const uint64_t took = Timed([&] { RunFastboot(raw); });
    EXPECT_EQ(device->state, DEV_PASS) << LastRecord().text;
    EXPECT_EQ(LastRecord().text, L"Flash image successfully (SER7)");
    // 3.5 + 7 = 10.5 s, so the run outlasted every 5 s time-out and was limited only by the
    // image's 128 s.
    EXPECT_GE(took, 10500u);
}

}  // namespace
