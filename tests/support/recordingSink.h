#pragma once

#include "messageSink.h"

#include <string>
#include <vector>

// Keeps every message a conversion shows, in order.
class RecordingSink : public MessageSink {
public:
    void show(const std::string& message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};
