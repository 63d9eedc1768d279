/*
 * Runs one device job on a detached wxThread per device slot and shows its steps in the device's
 * list row and in the log. Launch registers the worker in the record's slot before Run. The
 * destructor clears that slot, posts the record's idle semaphore when a removal waits for it, and
 * then marks the shared KivWorkerControl ended, so a successor blocked in CancelPredecessor can go
 * on. Entry installs the thread's stop signal, time limit and fastboot wait rule before Steps and
 * clears them afterwards. Every step reads the station (list, list lock, settings, log) afresh
 * through CurrentStation, which a test can replace with SetWorkerStationForTesting.
 */
#include "KivDeviceWorker.h"

#include "Clock.h"
#include "FastbootCommands.h"
#include "KivDeviceRows.h"
#include "KivLog.h"
#include "KivSharedServices.h"
#include "KivStationHost.h"
#include "Process.h"

#include <algorithm>
#include <optional>

namespace {

// Guards testStation: CurrentStation and Adb read it under this mutex, and
// SetWorkerStationForTesting writes it.
std::mutex stationMutex;
// When set, it replaces the host's station for every worker; when empty, KivStationHost is asked.
std::optional<KivWorkerStation> testStation;

// Steps made before the main window has its list still take a list lock.
wxCriticalSection spareListLock;

// Returns a copy of the test station when one is set. Otherwise it builds a station from the host,
// or returns an empty one (no list, lock, settings or log) when there is no host. The mutex is
// released before the host is asked.
KivWorkerStation CurrentStation() {
    {
        std::lock_guard<std::mutex> guard(stationMutex);
        if (testStation)
            return *testStation;
    }
    KivWorkerStation station;
    KivStationHost* host = KivStationHost::Get();
    if (!host)
        return station;
    station.list = host->DeviceList();
    station.listLock = host->ListLock();
    station.settings = host->Settings();
    // Adapts the host's Log to the station's wxString signature by passing the text's wide
    // characters.
    station.log = [host](const wxString& tag, uint32_t code, int32_t level, const wxString& text) {
        host->Log(tag, code, level, text.wc_str());
    };
    return station;
}

}  // namespace

// A null station clears the override so later calls go back to the host; any other station is
// copied in.
void SetWorkerStationForTesting(const KivWorkerStation* station) {
    std::lock_guard<std::mutex> guard(stationMutex);
    if (station)
        testStation = *station;
    else
        testStation.reset();
}

wxString KivTimeoutText(uint32_t seconds) { return wxString::Format("%u seconds timeout", seconds); }

// The longest of the four timeouts, at least 1 s, in milliseconds and clamped to UINT32_MAX. The
// product is taken in 64 bits so it cannot wrap; for example, timeouts of 120, 300, 60 and 90 give
// 300000.
uint32_t KivToolTimeLimitMs(const SettingsData& settings) {
    const TimeoutSettings& t = settings.Timeout;
    const uint64_t seconds = std::max({t.RebootTimeout, t.InstallTimeout, t.WipeTimeout, t.IntoAndroidTimeout, 1u});
    return static_cast<uint32_t>(std::min<uint64_t>(seconds * 1000, UINT32_MAX));
}

// Only the reboot timeout bounds fastboot's wait for its device; a setting of 0 becomes 1 s, so
// the limit is at least 1000 ms.
uint32_t KivToolWaitLimitMs(const SettingsData& settings) {
    return static_cast<uint32_t>(std::min<uint64_t>(std::max(settings.Timeout.RebootTimeout, 1u) * uint64_t(1000),
                                                    UINT32_MAX));
}

// Takes the transfer's estimate at the slowest rate, or the tool limit when that is larger.
// Splitting bytes into whole seconds and a remainder keeps bytes * 1000 from overflowing; for a
// rate of 1000000 and 2500000 bytes, 2*1000 + 500000*1000/1000000 = 2500 ms.
uint32_t KivTransferTimeLimitMs(const SettingsData& settings, uint64_t bytes) {
    // bytes * 1000 / rate, without overflow
    const uint64_t transferMs = bytes / kKivSlowestTransferBytesPerSecond * 1000 +
                                bytes % kKivSlowestTransferBytesPerSecond * 1000 / kKivSlowestTransferBytesPerSecond;
    return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(KivToolTimeLimitMs(settings), transferMs),
                                                    UINT32_MAX));
}

// Drops the line ends at the end of the text, and when the text then ends in ')' also the line
// ends just before it. For example, "x failure(e\r\n)\r\n" becomes "x failure(e)", which tidies
// the texts RunStep builds from error texts that end in a newline.
wxString KivTrimLineEnds(const wxString& text) {
    auto isLineEnd = [](wxUniChar c) { return c == '\r' || c == '\n'; };
    wxString trimmed = text;
    size_t end = trimmed.length();
    while (end > 0 && isLineEnd(trimmed[end - 1]))
        --end;
    trimmed.erase(end);
    if (!trimmed.empty() && trimmed.Last() == ')') {
        size_t close = trimmed.length() - 1;
        size_t from = close;
        while (from > 0 && isLineEnd(trimmed[from - 1]))
            --from;
        trimmed.erase(from, close - from);
    }
    return trimmed;
}

// Counts in whole seconds: Passed turns true only once a later second than the end has begun, so a
// limit of 10 passes between 10 and 11 s after construction.
KivDeadline::KivDeadline(uint32_t limitSeconds) : end_(plat::NowMs() / 1000 + limitSeconds) {}

bool KivDeadline::Passed() const { return plat::NowMs() / 1000 > end_; }

KivWorkerControl::KivWorkerControl() : stop_(std::make_shared<plat::StopSignal>()) {}

// Only sets the flag that TestDestroy reads; it neither ends a sleep nor stops a running tool,
// which RequestStop does through the shared stop signal.
void KivWorkerControl::Cancel() { cancelled_ = true; }

void KivWorkerControl::RequestStop() {
    cancelled_ = true;
    stop_->RequestStop();
}

bool KivWorkerControl::Cancelled() const { return cancelled_; }

bool KivWorkerControl::StopRequested() const { return stop_->StopRequested(); }

// ended_ is set under the mutex before the notify, so a WaitEnded that is about to check it cannot
// miss the wake-up.
void KivWorkerControl::MarkEnded() {
    std::lock_guard<std::mutex> guard(mutex_);
    ended_ = true;
    endedCondition_.notify_all();
}

// Blocks until MarkEnded has run, which the worker's destructor does last; returns at once when it
// already has.
void KivWorkerControl::WaitEnded() {
    std::unique_lock<std::mutex> guard(mutex_);
    endedCondition_.wait(guard, [this] { return ended_; });
}

// Detached, so the thread deletes itself after Entry and the destructor below runs. The control is
// shared so a successor can keep waiting on it after this worker is gone.
KivDeviceWorker::KivDeviceWorker(KivDevice* device, KivSlot slot)
    : wxThread(wxTHREAD_DETACHED), device(device), slot_(slot),
      control_(std::make_shared<KivWorkerControl>()) {}

// The slot is cleared only while it still names this worker, so a newer worker already registered
// there is left in place.
KivDeviceWorker::~KivDeviceWorker() {
    if (device) {
        std::shared_ptr<wxSemaphore> idle;
        {
            wxCriticalSectionLocker locker(device->lock);
            if (device->WorkerIn(slot_) == this) {
                device->SetWorker(slot_, nullptr);
                if (device->removing && !device->IsBusy())
                    idle = device->idleSignal;
            }
        }
        // After the lock is released: the waiting destructor frees the record as soon as this posts.
        if (idle)
            idle->Post();
    }
    control_->MarkEnded();
}

// Create, register, then Run: the slot names the worker before it can start, so the destructor's
// slot check finds it. A failed Run undoes the registration, again only while the slot still names
// this worker.
wxThreadError KivDeviceWorker::Launch() {
    wxThreadError error = Create();
    if (error != wxTHREAD_NO_ERROR)
        return error;
    if (device) {
        wxCriticalSectionLocker locker(device->lock);
        device->SetWorker(slot_, this);
    }
    error = Run();
    if (error != wxTHREAD_NO_ERROR && device) {
        wxCriticalSectionLocker locker(device->lock);
        if (device->WorkerIn(slot_) == this)
            device->SetWorker(slot_, nullptr);
    }
    return error;
}

// True after Cancel or RequestStop from another thread, or after wxThread's own delete request.
bool KivDeviceWorker::TestDestroy() {
    return control_->Cancelled() || wxThread::TestDestroy();
}

wxThread::ExitCode KivDeviceWorker::Entry() {
    plat::SetThreadStopSignal(control_->stopSignal());
    if (device) {
        // No tool may hold the job for good; a fastboot that waits for a device that has left is
        // stopped long before the time an image's transfer may take.
        const SettingsData settings = Settings();
        plat::SetThreadTimeLimit(KivToolTimeLimitMs(settings));
        plat::SetThreadWaitRule({kFastbootWaitLinePrefix, KivToolWaitLimitMs(settings), kFastbootWaitLineEnd});
        Steps();
    }
    // Cleared before returning, also when there was no device and nothing was set.
    plat::SetThreadWaitRule({});
    plat::SetThreadTimeLimit(0);
    plat::SetThreadStopSignal(nullptr);
    return 0;
}

// Cancels the worker in the predecessor slot and waits for it to end. Returns false when there is
// none, when this worker was asked to stop meanwhile, or when the record's state no longer has any
// bit of expectedStates.
bool KivDeviceWorker::CancelPredecessor(KivSlot predecessor, uint32_t expectedStates) {
    std::shared_ptr<KivWorkerControl> other;
    {
        wxCriticalSectionLocker locker(device->lock);
        KivDeviceWorker* worker = device->WorkerIn(predecessor);
        if (!worker)
            return false;
        // Only the control is taken under the lock; the wait comes after the lock is released,
        // because the predecessor's destructor takes the same lock.
        other = worker->control();
    }
    other->Cancel();
    other->WaitEnded();
    // The device may have come back before the predecessor reached its wait; what it did since
    // decides whether the job is still there to take over.
    if (control_->StopRequested())
        return false;
    wxCriticalSectionLocker locker(device->lock);
    return (device->state & expectedStates) != 0;
}

bool KivDeviceWorker::SleepSeconds(unsigned seconds) { return SleepMilliseconds(uint64_t(seconds) * 1000); }

// Sleeps in slices of at most 50 ms, so a stop request ends it within about 50 ms. Returns false
// when stopped and true when the time has run out; Cancel alone does not end it.
bool KivDeviceWorker::SleepMilliseconds(uint64_t milliseconds) {
    const uint64_t end = plat::NowMs() + milliseconds;
    for (;;) {
        if (control_->StopRequested())
            return false;
        const uint64_t now = plat::NowMs();
        if (now >= end)
            return true;
        plat::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(end - now, 50)));
    }
}

// Locks the device record first and the list lock (or spareListLock when the station has none)
// second. The record's state and the row's text and state therefore change under both locks
// together.
void KivDeviceWorker::ShowStep(const uint32_t* recordState, const wxString& text, bool logged, uint32_t code,
                               int32_t level, uint32_t rowState) {
    const KivWorkerStation station = CurrentStation();
    wxCriticalSectionLocker record(device->lock);
    if (recordState)
        device->state = *recordState;
    wxCriticalSectionLocker list(station.listLock ? *station.listLock : spareListLock);
    const wxString shown = KivTrimLineEnds(text);
    if (logged && station.log)
        station.log(device->serial, code, level, shown);
    if (station.list)
        SetDeviceRowState(station.list, device->listKey, &shown, rowState, nullptr);
}

void KivDeviceWorker::OpeningStep(uint32_t state, const wxString& text, bool logged) {
    ShowStep(&state, text, logged, 0, LOG_LEVEL_INFO, state);
}

void KivDeviceWorker::ProgressStep(const wxString& text, uint32_t rowState) {
    ShowStep(nullptr, text, true, 0, LOG_LEVEL_INFO, rowState);
}

// Shows "NAME ..." and runs the call; on failure it shows "NAME failure(ERROR)" as a failure step.
// The code is fixedCode when given, else what the call wrote, or noCode when it wrote none: a call
// that writes 3 and "e" with no fixedCode gives code 3.
bool KivDeviceWorker::RunStep(const wxString& name, const StepCall& call, const uint32_t* fixedCode, int noCode) {
    ProgressStep(name + " ...");
    int code = noCode;
    std::wstring error;
    if (call(&code, &error))
        return true;
    FailureStep(wxString::Format("%s failure(%s)", name, wxString(error)),
                fixedCode ? *fixedCode : static_cast<uint32_t>(code));
    return false;
}

bool KivDeviceWorker::WithTransferTimeLimit(uint64_t bytes, const std::function<bool()>& transfer) {
    // The larger limit is made for this transfer call, through the scope object limit that lives
    // until it returns.
    const plat::ThreadTimeLimitScope limit(KivTransferTimeLimitMs(Settings(), bytes));
    return transfer();
}

// Changes the row's text only: not logged, no record state and rowState 0.
void KivDeviceWorker::RowOnlyStep(const wxString& text) { ShowStep(nullptr, text, false, 0, LOG_LEVEL_INFO, 0); }

void KivDeviceWorker::ProgressStepSettingState(uint32_t state, const wxString& text) {
    ShowStep(&state, text, true, 0, LOG_LEVEL_INFO, 0);
}

void KivDeviceWorker::FailureStep(const wxString& text, uint32_t code) {
    const uint32_t state = DEV_FAIL;
    ShowStep(&state, text, true, code, LOG_LEVEL_ERROR, state);
}

void KivDeviceWorker::FinalStep(const wxString& text) {
    const uint32_t state = DEV_PASS;
    ShowStep(&state, text, true, 0, LOG_LEVEL_INFO, state);
}

void KivDeviceWorker::SetState(uint32_t state) {
    wxCriticalSectionLocker record(device->lock);
    device->state = state;
}

uint32_t KivDeviceWorker::State() {
    wxCriticalSectionLocker record(device->lock);
    return device->state;
}

wxString KivDeviceWorker::Serial() {
    wxCriticalSectionLocker record(device->lock);
    return device->serial;
}

// A pointer to the station's live settings, where Settings returns a copy; null when there is no
// station.
const SettingsValues* KivDeviceWorker::SettingsRecord() { return CurrentStation().settings; }

void KivDeviceWorker::Log(uint32_t code, int32_t level, const wxString& text) {
    const KivWorkerStation station = CurrentStation();
    if (station.log)
        station.log(Serial(), code, level, KivTrimLineEnds(text));
}

// Each call takes a fresh copy, so settings changed meanwhile show at the next call; without
// settings, a default SettingsData.
SettingsData KivDeviceWorker::Settings() {
    const KivWorkerStation station = CurrentStation();
    return station.settings ? station.settings->Copy() : SettingsData();
}

// The test station's adb whenever a test station is set, even a null one; otherwise the shared
// commander.
RYL::CAdbCommander* KivDeviceWorker::Adb() {
    {
        std::lock_guard<std::mutex> guard(stationMutex);
        if (testStation)
            return testStation->adb;
    }
    return GetSharedAdbCommander();
}

// Polls every 2 s and returns true only when TestDestroy holds. Because RequestStop also sets the
// cancel flag, a stop that cuts SleepSeconds short returns true at the next check. Once the
// deadline passes, it returns false with the timeout text.
bool KivDeviceWorker::WaitDeviceReboot(wxString* error) {
    const uint32_t limit = Settings().Timeout.RebootTimeout;
    const KivDeadline deadline(limit);
    for (;;) {
        if (TestDestroy())  // handed over, or the record is being deleted
            return true;
        if (deadline.Passed()) {
            if (error)
                *error = KivTimeoutText(limit);
            return false;
        }
        SleepSeconds(2);
    }
}
