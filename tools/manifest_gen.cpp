// Writes the manifest for an installed copy, so that the program finds it in
// place in a folder its users cannot write to.
#include <cstdio>

#include "app/manifest.h"
#include "Version.h"

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    try {
        WriteManifestFile(argv[1], ManifestText(morvenal::kProgramName, morvenal::kMaker));
    } catch (const EManifestWrite& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
