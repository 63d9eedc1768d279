// An environment variable changed for a while: Restore (or the end of the object) brings back the
// value it had before, or its absence.
#pragma once
#include <cstdlib>
#include <string>

class EnvironmentValue {
public:
    explicit EnvironmentValue(const char* name) : name_(name) {
        const char* value = std::getenv(name);
        had_ = value != nullptr;
        if (had_) old_ = value;
    }
    ~EnvironmentValue() { Restore(); }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

    void Set(const std::string& value) { setenv(name_.c_str(), value.c_str(), 1); }
    void Restore() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};
