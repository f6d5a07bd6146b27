#pragma once

#include <string>

// Shows a message to the user and returns once the user has acknowledged it.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(const std::string& message) = 0;
    // How a path is written in a message: as it is, unless the sink's
    // reader needs unusual names quoted.
    virtual std::string shownPath(const std::string& path) { return path; }
};

// A sink for callers that tell the user nothing along the way.
class SilentSink : public MessageSink {
public:
    void show(const std::string&) override {}
};
