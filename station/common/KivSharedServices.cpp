/*
 * Keeps one process-wide ADB commander and one internet agent, created on the first call to their
 * getters. Each object has its own mutex, so one getter never waits on the other. A commander
 * whose Start fails is deleted and nullptr is returned, so the next call tries again. The Delete
 * functions free the object and reset the pointer, after which the next getter call creates a new
 * one.
 */
#include "KivSharedServices.h"

#include "AdbCommander.h"
#include "InternetAgent.h"

#include <mutex>
#include <new>

namespace {

// Each made once, however many threads ask for it first.
std::mutex adbCommanderLock;
std::mutex internetAgentLock;
RYL::CAdbCommander* sharedAdbCommander = nullptr;
RYL::CInternetAgent* sharedInternetAgent = nullptr;

}  // namespace

RYL::CAdbCommander* GetSharedAdbCommander() {
    std::lock_guard<std::mutex> guard(adbCommanderLock);
    if (sharedAdbCommander)
        return sharedAdbCommander;
    // A failed allocation returns nullptr instead of throwing, and leaves the next call free to
    // try again.
    auto* commander = new (std::nothrow) RYL::CAdbCommander(nullptr, nullptr);  // nullptr: the desktop window
    if (!commander)
        return nullptr;
    if (!commander->Start(true)) {
        delete commander;
        return nullptr;
    }
    sharedAdbCommander = commander;
    return sharedAdbCommander;
}

RYL::CInternetAgent* GetSharedInternetAgent() {
    std::lock_guard<std::mutex> guard(internetAgentLock);
    if (!sharedInternetAgent)
        sharedInternetAgent = new (std::nothrow) RYL::CInternetAgent(nullptr, nullptr);
    return sharedInternetAgent;
}

void DeleteSharedAdbCommander() {
    std::lock_guard<std::mutex> guard(adbCommanderLock);
    delete sharedAdbCommander;
    sharedAdbCommander = nullptr;
}

void DeleteSharedInternetAgent() {
    std::lock_guard<std::mutex> guard(internetAgentLock);
    delete sharedInternetAgent;
    sharedInternetAgent = nullptr;
}
