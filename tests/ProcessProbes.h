#pragma once

// What a process holds and spends, read from /proc.

#include <string>

// How many descriptors of a process (this one by default) are open on the
// file at path.
int DescriptorsOpenOn(const std::string& path, const std::string& pid = "self");

// A file's identity, which outlives its name: a pseudo-terminal's node goes
// when its other end closes.
struct FileIdentity {
    unsigned long device = 0;
    unsigned long inode = 0;
};
FileIdentity IdentityOf(const std::string& path);
int DescriptorsOpenOn(const FileIdentity& file, const std::string& pid = "self");

// CPU time all threads of this process have used, in milliseconds.
double ProcessCpuMs();
