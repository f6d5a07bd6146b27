// The main of the GoogleTest programs: as each program's own main() does,
// it reads TEXTE_VERS_PDB_PLAIN and asks the stages for their plain code
// paths, so that ctest can run a suite again on them.
#include "codePaths.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    usePlainCodePaths(plainCodePathsAskedByEnvironment());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
