/*
 * Creates missing levels, then throws unless a directory stands at the path, so an existing plain
 * file fails too.
 */
#include "forceDirectories.h"

#include <filesystem>
#include <system_error>

void forceDirectories(const std::string& path)
{
    if (path.empty())
        throw DirectoryCreationFailure();
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path, error))
        throw DirectoryCreationFailure();
}
