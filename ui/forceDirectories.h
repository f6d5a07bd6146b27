#pragma once

#include <stdexcept>
#include <string>

class DirectoryCreationFailure : public std::runtime_error {
public:
    DirectoryCreationFailure() : std::runtime_error("Impossible de créer le répertoire") {}
};

// Makes the directory `path` (bytes) and every missing level above it, like
// mkdir -p; a relative path is taken against the working directory. Throws
// DirectoryCreationFailure when a level cannot be made, or for an empty path.
void forceDirectories(const std::string& path);
