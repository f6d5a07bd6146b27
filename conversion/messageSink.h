#pragma once

#include <string>

// Shows a message to the user and returns once the user has acknowledged it.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(const std::string& message) = 0;
};

// A sink for callers that tell the user nothing along the way.
class SilentSink : public MessageSink {
public:
    void show(const std::string&) override {}
};
