// Where a text read back goes: the caller's standard output, a stream
// written in order, or a file replaced once the whole text is in.
#include "failure.h"
#include "textOutput.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Stands in for the caller's standard output: each write is appended in call order, so a test can
// compare the whole text received, or check that nothing arrived.
class RecordingTextSink : public TextSink {
public:
    void write(std::string_view bytes) override { text += bytes; }
    std::string text;
};

// Reads everything from `fd` until its writers are gone.
std::string readAll(int fd)
{
    // Reads until ::read returns 0, which a pipe or FIFO gives only once every write end is
    // closed. A -1 error also ends the loop, leaving what was read so far.
    std::string read;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        read.append(buffer, static_cast<std::size_t>(got));
    return read;
}

} // namespace

TEST(TextOutput, FilesAreReplacedOnlyOnceTheWholeTextIsIn)
{
    TempDir dir;
    RecordingTextSink standardOutput;
    // Runs once where the path does not exist yet and once where it holds older text. The file
    // made by the first pass stays, which is why the second pass expects two entries.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing file" : "new file");
        const std::string path = dir / (existing ? "ancien.txt" : "nouveau.txt");
        if (existing)
            writeFile(path, "ancien texte");
        const auto output = openTextOutput(path, standardOutput);
        output->write("premier essai");
        // On a file, restart succeeds and drops what was written before it: "premier essai" never
        // reaches the final file.
        EXPECT_TRUE(output->restart());
        output->write("texte ");
        output->write("entier");
        // Before finish, the path still holds its old text, or is absent. A missing file and an
        // empty one both count as "".
        EXPECT_EQ(std::filesystem::exists(path) ? readFile(path) : "", existing ? "ancien texte" : "");
        output->finish();
        EXPECT_EQ(readFile(path), "texte entier");
        // Only the finished files are in the folder, so no temporary file was left beside them.
        EXPECT_EQ(entryCount(dir.path()), existing ? 2u : 1u);
    }
    // Writing to a path never touches the caller's sink.
    EXPECT_EQ(standardOutput.text, "");
}

TEST(TextOutput, StreamsAreWrittenInOrderAndNeverReplaced)
{
    TempDir dir;
    RecordingTextSink standardOutput;

    // "-" is the caller's standard output.
    {
        const auto output = openTextOutput("-", standardOutput);
        output->write("sur la sortie");
        output->finish();
        EXPECT_EQ(standardOutput.text, "sur la sortie");
    }
    // A device.
    {
        const auto output = openTextOutput("/dev/null", standardOutput);
        // A device cannot be restarted: restart returns false, and what was already written stays
        // written.
        EXPECT_FALSE(output->restart());
        output->write("perdu");
        output->finish();
    }
    // A FIFO, read by another thread.
    {
        const std::string fifo = dir / "tube";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string read;
        // Opening a FIFO for reading blocks until a writer opens it, so this thread waits for
        // openTextOutput. It reads until the output's write end is closed.
        std::thread reader([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            read = readAll(fd);
            ::close(fd);
        });
        {
            const auto output = openTextOutput(fifo, standardOutput);
            EXPECT_FALSE(output->restart());
            output->write("dans ");
            output->write("le tube");
            output->finish();
        }
        reader.join();
        EXPECT_EQ(read, "dans le tube");
        // The FIFO is still a FIFO afterwards: it was written through, not replaced by a regular
        // file.
        struct stat info {};
        ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
    // A descriptor named by /dev/fd/N is written as it is, not opened again.
    {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        {
            // Names the write end of a fresh pipe, which already has a reader.
            const auto output = openTextOutput("/dev/fd/" + std::to_string(ends[1]), standardOutput);
            output->write("par le descripteur");
            output->finish();
        }
        ::close(ends[1]);
        EXPECT_EQ(readAll(ends[0]), "par le descripteur");
        ::close(ends[0]);
    }
    // Only the "-" case reached the sink.
    EXPECT_EQ(standardOutput.text, "sur la sortie");
}

// The path is the file that descriptor 1 points at, so the output must go to the sink rather than
// open the file. The file stays empty.
TEST(TextOutput, TheProgramsOwnStandardOutputUnderAnotherNameIsTheCallersSink)
{
    TempDir dir;
    const std::string path = dir / "sortie.txt";
    writeFile(path, "");
    // Standard output goes to that file for a moment, as after ">> sortie.txt".
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    // From here on, descriptor 1 is the file; saved keeps the old standard output to put back.
    ASSERT_EQ(::dup2(file, STDOUT_FILENO), STDOUT_FILENO);
    RecordingTextSink standardOutput;
    std::string thrown;
    // Errors are caught here so that standard output is restored before any expectation is checked
    // or printed.
    try {
        const auto output = openTextOutput(path, standardOutput);
        output->write("à la suite");
        output->finish();
    } catch (const std::exception& error) {
        thrown = error.what();
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(thrown, "");
    EXPECT_EQ(standardOutput.text, "à la suite");
    EXPECT_EQ(readFile(path), "");
}

TEST(TextOutput, AFolderIsRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    RecordingTextSink standardOutput;
    try {
        openTextOutput(dir.path(), standardOutput);
        ADD_FAILURE() << "a folder was opened as an output";
    } catch (const SystemFailure& error) {
        // The folder is refused with EISDIR when the output is opened, before any write.
        EXPECT_EQ(error.errorNumber(), EISDIR);
    }
}
