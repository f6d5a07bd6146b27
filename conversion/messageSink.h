#pragma once

#include <string>
#include <vector>

// Shows a message to the user and returns once the user has acknowledged it.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(const std::string& message) = 0;
    // The read count, with what was not plain in the reading ("lu comme
    // MacRoman (Mac OS classique).") in the same message, each on its line.
    virtual void showReadCount(const std::string& count, const std::vector<std::string>& notes)
    {
        std::string message = count;
        for (const std::string& note : notes) {
            message += '\n';
            message += note;
            if (!note.empty() && note[0] >= 'a' && note[0] <= 'z')
                message[message.size() - note.size()] = static_cast<char>(note[0] - 'a' + 'A');
        }
        show(message);
    }
    // How a path is written in a message: as it is, unless the sink's
    // reader needs unusual names quoted.
    virtual std::string shownPath(const std::string& path) { return path; }
};

// A sink for callers that tell the user nothing along the way.
class SilentSink : public MessageSink {
public:
    void show(const std::string&) override {}
};
