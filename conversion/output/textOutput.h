#pragma once

#include <memory>
#include <string>
#include <string_view>

// Where a text goes, in order, piece by piece.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void write(std::string_view bytes) = 0;
    // Starts the output again from nothing, when the sink can (a file not
    // yet in place can; a stream cannot). Returns whether it did.
    virtual bool restart() { return false; }
};

// A text's output, opened: finish() once everything is written.
class TextOutput : public TextSink {
public:
    // Puts the text in place (a file) or closes the stream. Throws SystemFailure.
    virtual void finish() = 0;
};

// Opens the output that `path` names for a text, as a stream or as a safe
// replacement (safeReplacement.h):
// - "-", and the program's own standard output under another name
//   (/dev/stdout, /dev/fd/1, a file the shell opened with ">>"), are
//   `standardOutput`, the caller's own;
// - its standard error, a device, a FIFO, a /dev/fd/N or /proc/self/fd/N
//   name are written as a stream, in order, never replaced (opening such a
//   name again would start a new file description at offset 0, without the
//   shell's ">>");
// - anything else is a file replaced once the whole text is written.
// Throws SystemFailure.
std::unique_ptr<TextOutput> openTextOutput(const std::string& path, TextSink& standardOutput);
