#include "windows1252.h"

#include "errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>

TEST(Windows1252, NamesBecomeHandheldBytes)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Essai", "Essai"},
        {"", ""},
        {"Été à Noël", "\xC9t\xE9 \xE0 No\xEBl"},
        {"Cœur 5 €", "C\x9C" "ur 5 \x80"},
        {"日本語 ok", "??? ok"},
        {"emoji 😀", "emoji ?"},
        // Not UTF-8: the bytes are kept.
        {"caf\xE9", "caf\xE9"},
        {"\xFF\xFE", "\xFF\xFE"},
        {"trunc\xC3", "trunc\xC3"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(toWindows1252(name), expected) << name;
}

// Converting characters needs the system's conversion modules and locale
// files, hence file descriptors. Run in a fresh process (the "threadsafe"
// style re-runs this test alone), with none left to open.
TEST(Windows1252DeathTest, NoFileDescriptorLeftIsTooManyOpenFiles)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    GTEST_SKIP() << "the sanitizers' checks need file descriptors of their own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
    GTEST_SKIP() << "the sanitizers' checks need file descriptors of their own";
#endif
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto convertWithoutDescriptors = [](const char* warmUp, const char* name) {
        toWindows1252(warmUp);
        const rlimit limit {64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            std::_Exit(2);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        try {
            toWindows1252(name);
        } catch (const SystemFailure& error) {
            std::fprintf(stderr, "%s (%d)\n", withFullStop(inOutErrorMessage(inOutErrorCode(error))).c_str(), inOutErrorCode(error));
            std::_Exit(0);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        std::_Exit(1);
    };
    // First use of the Windows-1252 tables; then first transliteration.
    EXPECT_EXIT(convertWithoutDescriptors("ascii", "Été"), testing::ExitedWithCode(0),
                "Trop de fichiers ouverts\\. \\(4\\)");
    EXPECT_EXIT(convertWithoutDescriptors("Été", "Ça\u202F!"), testing::ExitedWithCode(0),
                "Trop de fichiers ouverts\\. \\(4\\)");
}
